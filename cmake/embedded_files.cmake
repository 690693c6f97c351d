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

# The page carries the same built-in addresses as the native side: the copies
# embedded have the build's addresses in place of the standard ones. Editing a
# page file re-runs this step.
function(mokuren_page_file name out_var)
  set(source ${CMAKE_SOURCE_DIR}/frontend/${name})
  set(target ${CMAKE_BINARY_DIR}/generated/frontend/${name})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "https://bbs.mokuren.example" "${MOKUREN_SERVICE_ORIGIN}" text "${text}")
  string(REPLACE "https://api.openai.com/v1" "${MOKUREN_OPENAI_BASE_URL}" text "${text}")
  set(old "")
  if(EXISTS ${target})
    file(READ ${target} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${target} "${text}")
  endif()
  set(${out_var} ${target} PARENT_SCOPE)
endfunction()
mokuren_page_file(index.html page_index)
mokuren_page_file(app.js page_script)

mokuren_embed_table(frontend_files
  /index.html=${page_index}
  /app.js=${page_script}
  /styles.css=${CMAKE_SOURCE_DIR}/frontend/styles.css)

mokuren_embed_table(root_certificates
  ca-bundle.pem=/etc/ssl/certs/ca-certificates.crt)
