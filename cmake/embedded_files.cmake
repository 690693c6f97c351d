# Embedded tables: the page files and the root certificates the HTTP clients trust.
function(mokuren_embed_table function_name)
  set(out ${CMAKE_BINARY_DIR}/generated/${function_name}.cpp)
  set(args)
  set(deps)
  foreach(pair ${ARGN})
    string(REPLACE "=" ";" kv ${pair})
    list(GET kv 1 path)
    list(APPEND args ${pair})
    list(APPEND deps ${path})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND mokuren_embed ${out} ${function_name} ${args}
    DEPENDS mokuren_embed ${deps}
    COMMENT "Embedding ${function_name}")
  target_sources(mokuren PRIVATE ${out})
endfunction()

mokuren_embed_table(frontend_files
  /index.html=${CMAKE_SOURCE_DIR}/frontend/index.html
  /app.js=${CMAKE_SOURCE_DIR}/frontend/app.js
  /styles.css=${CMAKE_SOURCE_DIR}/frontend/styles.css)

mokuren_embed_table(root_certificates
  ca-bundle.pem=/etc/ssl/certs/ca-certificates.crt)
