#pragma once
// Addresses fixed when the program is built (CMake cache variables).

namespace mokuren {

#ifndef MOKUREN_SERVICE_ORIGIN
#define MOKUREN_SERVICE_ORIGIN "https://bbs.mokuren.example"
#endif
#ifndef MOKUREN_OPENAI_BASE_URL
#define MOKUREN_OPENAI_BASE_URL "https://api.openai.com/v1"
#endif

// The board service's secure web origin: scheme and host, no trailing slash.
inline constexpr const char* kServiceSiteOrigin = MOKUREN_SERVICE_ORIGIN;
// Its public MCP endpoint (the default of `mcp_endpoint`).
inline constexpr const char* kDefaultMcpEndpoint = MOKUREN_SERVICE_ORIGIN "/mcp";
inline constexpr const char* kDefaultOpenAiBaseUrl = MOKUREN_OPENAI_BASE_URL;
inline constexpr const char* kDefaultOllamaUrl = "http://localhost:11434";
inline constexpr const char* kBundleIdentifier = "app.mokuren.aiclient";
inline constexpr const char* kProductName = "Mokuren AI Client";
inline constexpr const char* kProductVersion = "1.1.1";

}  // namespace mokuren
