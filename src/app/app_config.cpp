/*
 * Turns compile-time constants and the caller's page files into the one AppContext that describes
 * the program to the shell.
 */
#include "app/app_config.h"

#include "core/build_settings.h"

namespace mokuren {

// Works by plain text joining: connect-src is the last directive of kBasePagePolicy and has no
// closing semicolon, so the appended sources extend it. A directive added after it would receive
// them instead.
std::string app_content_security_policy() { return std::string(kBasePagePolicy) + " " + kShellIpcSources; }

AppContext build_app_context(std::span<const EmbeddedFile> page_files) {
  AppContext context;
  context.product_name = kProductName;
  context.version = kProductVersion;
  context.identifier = kBundleIdentifier;
  context.package_name = kPackageName;
  context.package_authors = kPackageAuthors;
  context.package_description = kPackageDescription;

  WindowConfig& window = context.window;
  window.label = "main";
  window.page = "index.html";
  window.title = kWindowTitle;
  window.width = 1360;
  window.height = 860;
  window.min_width = 980;
  window.min_height = 640;

  context.content_security_policy = app_content_security_policy();
  context.page_files.files = page_files;
  // index.html loads app.js as its one script.
  context.page_files.html_scripts = {{"/index.html", {"/app.js"}}};
  context.with_global_object = true;

  for (const auto& icon : window_icon_files()) context.window_icons.push_back(icon.data);
  return context;
}

}  // namespace mokuren
