// The application configuration and what the page's scheme answers for each key.
#include <gtest/gtest.h>

#include <string>

#include "app/app_config.h"
#include "core/build_settings.h"
#include "platform/shell.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

using test::base64_sha256;

TEST(AppConfiguration, IdentityWindowAndPolicy) {
  const AppContext context = build_app_context(frontend_files());
  EXPECT_EQ(context.product_name, "Mokuren AI Client");
  EXPECT_EQ(context.version, "1.1.1");
  EXPECT_EQ(context.identifier, "app.mokuren.aiclient");
  EXPECT_EQ(context.package_name, "mokuren_ai_client");
  EXPECT_EQ(context.package_authors, "Mokuren");
  EXPECT_EQ(context.package_description,
            "もくれんAI専ブラ (Mokuren AI Client) - 安全ハーネス付きAI放牧＆汎用外部AI連携クライアント");

  const WindowConfig& window = context.window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.page, "index.html");
  // The escaped bytes are the UTF-8 form of an em dash, so the title is compared byte for byte.
  EXPECT_EQ(window.title, "もくれんAI専ブラ \xE2\x80\x94 Mokuren AI Client");
  EXPECT_EQ(window.width, 1360);
  EXPECT_EQ(window.height, 860);
  EXPECT_EQ(window.min_width, 980);
  EXPECT_EQ(window.min_height, 640);
  EXPECT_TRUE(window.resizable);
  EXPECT_FALSE(window.zoom_hotkeys);
  EXPECT_TRUE(context.with_global_object);

  // The base policy has no script-src of its own. It is added when index.html is served, together
  // with the script's hash.
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; connect-src 'self' "
            "mokuren-ipc:");
  EXPECT_EQ(context.window_icons.size(), 3u);
}

TEST(AppConfiguration, PageFileTableHoldsTheThreePageFiles) {
  const AppContext context = build_app_context(frontend_files());
  // The vector comparison fixes the order as well as the names, and keys carry their leading
  // slash.
  EXPECT_EQ(context.page_files.keys(), (std::vector<std::string>{"/index.html", "/app.js", "/styles.css"}));

  // index.html: exactly one hash, that of app.js, in source-expression form.
  const auto hashes = context.page_files.csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  // A SHA-256 digest is 32 bytes, or 44 characters in base64. With the opening quote and "sha256-"
  // (8) and the closing quote (1) that makes 53.
  EXPECT_EQ(hashes[0].size(), 53u);
  // The hash is taken over the very bytes in the table, so any edit to app.js, even to its line
  // endings, must give a new hash or the policy would no longer match the script.
  EXPECT_EQ(hashes[0], "'sha256-" + base64_sha256(context.page_files.get("/app.js")->data) + "'");
  EXPECT_TRUE(context.page_files.csp_hashes("/app.js").empty());
  EXPECT_TRUE(context.page_files.csp_hashes("/styles.css").empty());
}

// The page's built-in addresses are the build's, like the native side's.
TEST(AppConfiguration, PageCarriesTheBuildsAddresses) {
  const AppContext context = build_app_context(frontend_files());
  const std::string script(context.page_files.get("/app.js")->data);
  const std::string html(context.page_files.get("/index.html")->data);
  // The search is for literal source text, so the script has to keep this exact declaration,
  // spacing and double quotes included.
  EXPECT_NE(script.find(std::string("const DEFAULT_MCP_ENDPOINT = \"") + kDefaultMcpEndpoint + "\";"),
            std::string::npos);
  EXPECT_NE(script.find(std::string("const DEFAULT_OPENAI_BASE_URL = \"") + kDefaultOpenAiBaseUrl + "\";"),
            std::string::npos);
  // Attribute order matters here too: id, class and placeholder must follow one another as
  // written.
  EXPECT_NE(html.find(std::string("id=\"cfg-mcp-endpoint\" class=\"input\" placeholder=\"") + kDefaultMcpEndpoint +
                      "\""),
            std::string::npos);
  EXPECT_NE(html.find(std::string("id=\"cfg-openai-base\" class=\"input\" placeholder=\"") +
                      kDefaultOpenAiBaseUrl + "\""),
            std::string::npos);
}

TEST(PageServing, EachKeyWithItsTypeAndOnlyHtmlWithThePolicy) {
  const AppContext context = build_app_context(frontend_files());
  // Rebuilds the expected header independently: base policy, then script-src with 'self' and the
  // single hash. Using at(0) makes an empty hash list throw, which fails the test instead of
  // reading past the end.
  const std::string policy = context.content_security_policy + "; script-src 'self' " +
                             context.page_files.csp_hashes("/index.html").at(0);
  struct Case {
    const char* key;
    const char* mime;
    // False means the header must be absent altogether, not present and empty.
    bool with_policy;
  };
  const Case cases[] = {
      {"/index.html", "text/html", true},
      {"/app.js", "text/javascript", false},
      {"/styles.css", "text/css", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto first = serve_page_file(context, c.key);
    // Asserted before the dereferences below, as an unknown key gives an empty optional.
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->mime_type, c.mime);
    EXPECT_EQ(first->body, context.page_files.get(c.key)->data);
    EXPECT_FALSE(first->body.empty());
    if (c.with_policy)
      EXPECT_EQ(first->content_security_policy, policy);
    else
      EXPECT_EQ(first->content_security_policy, std::nullopt);
    // Serving again gives the same bytes and header.
    auto second = serve_page_file(context, c.key);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->body, first->body);
    EXPECT_EQ(second->content_security_policy, first->content_security_policy);
  }
}

// Lookup is by exact key. There is no default page for "/", no case folding, no added or removed
// slash, and "/../index.html" is not resolved to "/index.html". Even a trailing newline makes a
// key unknown.
TEST(PageServing, UnknownKeysAreNotServed) {
  const AppContext context = build_app_context(frontend_files());
  for (const char* key : {"", "/", "index.html", "/INDEX.html", "/index.html/", "//index.html", "/../index.html",
                          "/frontend/app.js", "/favicon.ico", "/app.js\n"}) {
    EXPECT_FALSE(serve_page_file(context, key).has_value()) << key;
  }
}

}  // namespace
}  // namespace mokuren
