// What the custom scheme answers for a page request: the embedded file by exact
// key, its MIME type, and for HTML the content security policy with the hashes
// of the scripts that page loads. Shared by every backend.
#include <algorithm>

#include "platform/shell.h"

namespace mokuren {
namespace {

// The match is case-sensitive, so a key such as "/A.HTML" is not HTML here and gets neither a
// policy nor script hashes.
bool is_html_key(std::string_view key) { return key.ends_with(".html") || key.ends_with(".htm"); }

std::string mime_type_for(std::string_view key) {
  struct Kind {
    std::string_view extension, mime;
  };
  // No extension here is a suffix of another (".mjs" does not end in ".js", nor ".html" in
  // ".htm"), so the order of the entries does not affect the result.
  static constexpr Kind kinds[] = {
      {".html", "text/html"}, {".htm", "text/html"},       {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},   {".json", "application/json"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},  {".ico", "image/vnd.microsoft.icon"},
  };
  for (const auto& kind : kinds)
    if (key.ends_with(kind.extension)) return std::string(kind.mime);
  return "application/octet-stream";
}

}  // namespace

std::vector<std::string> PageFiles::keys() const {
  std::vector<std::string> out;
  for (const auto& file : files) out.emplace_back(file.key);
  return out;
}

std::vector<std::string> PageFiles::csp_hashes(std::string_view key) const {
  std::vector<std::string> out;
  if (!is_html_key(key)) return out;
  auto entry = std::find_if(html_scripts.begin(), html_scripts.end(), [&](const auto& e) { return e.first == key; });
  if (entry == html_scripts.end()) return out;
  // A listed script that has no embedded file is left out, so the policy then carries no hash for
  // it.
  for (const auto& script_key : entry->second)
    if (const auto* script = get(script_key)) out.push_back("'sha256-" + std::string(script->sha256) + "'");
  return out;
}

std::string page_policy_for(const AppContext& context, std::string_view key) {
  // CSP ignores a repeated directive, so a script-src already in the context's policy would win
  // over the one appended here. With "default-src 'self'" and one script of hash H the result is
  // "default-src 'self'; script-src 'self' 'sha256-H'".
  std::string policy = context.content_security_policy;
  policy += "; script-src 'self'";
  for (const auto& hash : context.page_files.csp_hashes(key)) policy += " " + hash;
  return policy;
}

std::optional<PageResponse> serve_page_file(const AppContext& context, std::string_view path) {
  const EmbeddedFile* file = context.page_files.get(path);
  if (!file) return std::nullopt;
  PageResponse response;
  response.mime_type = mime_type_for(path);
  response.body = std::string(file->data);
  if (is_html_key(path)) response.content_security_policy = page_policy_for(context, path);
  return response;
}

}  // namespace mokuren
