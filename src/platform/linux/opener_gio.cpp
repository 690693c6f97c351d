// Opening through GIO's default handlers: the address travels as one argument to
// the handler GIO picks, never through a shell, so no character of it is read as
// shell syntax. GIO does not wait for the launched program.
#include <gio/gio.h>

#include <string_view>

#include "platform/opener.h"

namespace mokuren {
namespace {

Status launch_default(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return success();
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return fail(message);
}

}  // namespace

Status open_folder_in_file_manager(const std::filesystem::path& folder) {
  GFile* file = g_file_new_for_path(folder.c_str());
  gchar* uri = g_file_get_uri(file);  // file:// with every special character escaped
  Status status = launch_default(uri);
  g_free(uri);
  g_object_unref(file);
  return status;
}

Status open_url_in_browser(const std::string& url) {
  // Only web addresses go to the browser; any other scheme would reach whatever
  // handler the desktop has for it.
  std::string_view view(url);
  if (view.substr(0, 7) != "http://" && view.substr(0, 8) != "https://") return fail("http/https 以外のURLは開けません");
  return launch_default(url.c_str());
}

}  // namespace mokuren
