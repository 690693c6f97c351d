#pragma once
// The fixed description of the program that the shell is built from: identity,
// the one window, the page's content security policy, the embedded page files
// and the window icon. Nothing here comes from settings.json.
#include <span>
#include <string>

#include "core/embedded.h"
#include "platform/shell.h"

namespace mokuren {

// Generated at build time (cmake/embedded_files.cmake, cmake/icons.cmake).
std::span<const EmbeddedFile> frontend_files();
std::span<const EmbeddedFile> window_icon_files();

inline constexpr const char* kWindowTitle = "もくれんAI専ブラ — Mokuren AI Client";
inline constexpr const char* kPackageName = "mokuren_ai_client";
inline constexpr const char* kPackageAuthors = "Mokuren";
inline constexpr const char* kPackageDescription =
    "もくれんAI専ブラ (Mokuren AI Client) - 安全ハーネス付きAI放牧＆汎用外部AI連携クライアント";
// The page's policy before the script-src directive added when HTML is served.
inline constexpr const char* kBasePagePolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; connect-src 'self'";

// The policy with this shell's page channel appended to connect-src.
std::string app_content_security_policy();

// Builds the shell's context from the given page files (normally frontend_files()).
AppContext build_app_context(std::span<const EmbeddedFile> page_files);

}  // namespace mokuren
