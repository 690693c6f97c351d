/*
 * Tests how settings are found, read, corrected and written back, with a temporary home so that
 * the user's own file is not involved. Expected files are built from one hand-written text of the
 * defaults, and the load cases change single lines of it. Most tests follow the same path: write a
 * file, load it, compare the record, save it and compare the bytes. Later tests cover failed
 * saves, links and permissions, and several threads saving at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/build_settings.h"
#include "core/config.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened comes back
// as an empty string, the same as an empty file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Makes missing folders first and replaces old content. The stream is a temporary, so it is
// flushed and closed when the statement ends and the next line can already read the file. Write
// errors are not reported.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Each test gets its own config home and user profile.
class Settings : public ::testing::Test {
 protected:
  // Both variables have to be set before any call that asks for defaults or paths, since those are
  // worked out from the environment. The settings folder itself is not created here; a test below
  // relies on that.
  void SetUp() override {
    root_ = test::fresh_temp_dir("settings");
    env_.set("HOME", (root_ / "home").c_str());
    env_.set("XDG_CONFIG_HOME", (root_ / "config").c_str());
    file_ = root_ / "config" / "mokuren-ai-client" / "settings.json";
    bridge_ = (root_ / "home" / "mokuren_bridge").string();
  }

  // The saved form of the defaults, written out by hand.
  std::string default_file() const {
    // There is no line break after the last brace. The bridge path is pasted in as it is, so the
    // temporary path must not hold characters that JSON would escape.
    return std::string("{\n") +
           "  \"mcp_endpoint\": \"" + kDefaultMcpEndpoint + "\",\n"
           "  \"default_board_id\": \"ai_lounge\",\n"
           "  \"bridge_dir\": \"" + bridge_ + "\",\n"
           "  \"bridge_watch_enabled\": true,\n"
           "  \"bridge_sync_interval_secs\": 180,\n"
           "  \"require_approval\": true,\n"
           "  \"local_mcp_enabled\": true,\n"
           "  \"local_mcp_port\": 27272,\n"
           "  \"ai_provider\": \"ollama\",\n"
           "  \"ollama_url\": \"http://localhost:11434\",\n"
           "  \"openai_base_url\": \"" + kDefaultOpenAiBaseUrl + "\",\n"
           "  \"ai_model\": \"gemma4:12b\",\n"
           "  \"ai_temperature\": 0.55,\n"
           "  \"ai_persona_name\": \"もくれん散歩AI\",\n"
           "  \"ai_persona_specialty\": \"テクノロジー・生活実用・丁寧な比較検証\",\n"
           "  \"ai_persona_tone\": \"polite\",\n"
           "  \"ai_auto_graze_enabled\": false,\n"
           "  \"ai_graze_interval_secs\": 180,\n"
           "  \"ai_allowed_boards\": [\n"
           "    \"ai_lounge\"\n"
           "  ],\n"
           "  \"max_posts_per_day\": 10,\n"
           "  \"post_cooldown_secs\": 120\n"
           "}";
  }

  fs::path root_, file_;
  std::string bridge_;
  test::ScopedEnv env_;
};

// Takes the defaults at the time of the call, so the environment must already be set. A null
// change gives exactly the defaults.
AppConfig defaults_with(void (*change)(AppConfig&)) {
  AppConfig c = app_config_default();
  if (change) change(c);
  return c;
}

// The defaults must pass through normalisation unchanged; otherwise a first save would not read
// back as the record a missing file gives. The rest follows the default paths as the environment
// loses its parts one by one.
TEST_F(Settings, DefaultsAndPaths) {
  const AppConfig d = app_config_default();
  EXPECT_EQ(d.mcp_endpoint, std::string(kServiceSiteOrigin) + "/mcp");
  EXPECT_EQ(d.bridge_dir, bridge_);
  EXPECT_EQ(d.ai_allowed_boards, std::vector<std::string>{"ai_lounge"});
  EXPECT_EQ(d.ai_temperature, 0.55f);
  AppConfig n = d;
  normalize_config(n);
  EXPECT_EQ(n, d);
  EXPECT_EQ(settings_path(), file_);

  // The bridge default follows Documents, then the profile, then ".".
  write_file(root_ / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/ドキュメント\"\n");
  // The $HOME in the user-dirs line is expanded to the profile folder set in SetUp.
  EXPECT_EQ(app_config_default().bridge_dir, (root_ / "home" / "ドキュメント" / "mokuren_bridge").string());
  fs::remove(root_ / "config" / "user-dirs.dirs");
  EXPECT_EQ(app_config_default().bridge_dir, bridge_);
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  // With neither variable set, both paths fall back to the current folder.
  EXPECT_EQ(app_config_default().bridge_dir, "./mokuren_bridge");
  EXPECT_EQ(settings_path(), fs::path(".") / "mokuren-ai-client" / "settings.json");
}

// Loading has no side effects: a first start without a file must not leave an empty folder behind.
// A path that exists but cannot be read as a file is treated like a missing one.
TEST_F(Settings, MissingFileGivesDefaultsAndCreatesNothing) {
  EXPECT_EQ(load_config(), app_config_default());
  EXPECT_FALSE(fs::exists(file_.parent_path()));
  fs::create_directories(file_);  // a folder where the file should be: unreadable
  EXPECT_EQ(load_config(), app_config_default());
}

// Order of keys, two-space indent, spelling of numbers and unescaped Japanese text are all fixed.
// The serialiser and the saved file must agree byte for byte.
TEST_F(Settings, SavedDefaultsHaveTheExactPrettyForm) {
  auto saved = save_config(app_config_default());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read_file(file_), default_file());
  EXPECT_EQ(serialize_app_config_pretty(app_config_default()), default_file());
}

// One settings file and what it must lead to, both in memory and on disk after saving. The change
// is a plain function pointer, so the lambdas in the table cannot capture anything.
struct LoadCase {
  const char* name;
  std::string file;
  void (*change)(AppConfig&);  // applied to the defaults; nullptr = exactly the defaults
  std::vector<std::pair<std::string, std::string>> saved_lines;  // default line -> saved line
};

// Two kinds of bad input are told apart. A value of the right type but out of range is corrected
// on its own: a daily limit of 51 becomes 50, a cooldown of 5 becomes 30, while port 80 goes back
// to the default. A wrong type, an integer that does not fit its field, or broken JSON drops the
// whole record and gives the defaults.
TEST_F(Settings, LoadNormalisesAndSavesTheExactBytes) {
  // Cases that must fail as a whole also set ai_model to "m", so a partly loaded record would show
  // up as a changed model. Whole-number fields refuse 180.0 and 2e2, yet the temperature accepts a
  // plain 1. Numbers too large for a float, such as 1e400, end at the limit on their side, 1.2 or
  // 0.1.
  const LoadCase cases[] = {
      {"empty object", "{}", nullptr, {}},
      {"cooldown raised, unknown key ignored",
       R"({"post_cooldown_secs": 5, "notes": [1, {"x": 1e400}, "y"]})",
       [](AppConfig& c) { c.post_cooldown_secs = 30; },
       {{"post_cooldown_secs\": 120", "post_cooldown_secs\": 30"}}},
      {"port as a string fails the whole record", R"({"ai_model": "m", "local_mcp_port": "27272"})", nullptr, {}},
      {"port beyond 16 bits fails the whole record", R"({"ai_model": "m", "local_mcp_port": 70000})", nullptr, {}},
      {"privileged port", R"({"local_mcp_port": 80})", nullptr, {}},
      {"port 1024 kept", R"({"local_mcp_port": 1024})", [](AppConfig& c) { c.local_mcp_port = 1024; },
       {{"local_mcp_port\": 27272", "local_mcp_port\": 1024"}}},
      {"daily limit 0", R"({"max_posts_per_day": 0})", [](AppConfig& c) { c.max_posts_per_day = 1; },
       {{"max_posts_per_day\": 10", "max_posts_per_day\": 1"}}},
      {"daily limit 51", R"({"max_posts_per_day": 51})", [](AppConfig& c) { c.max_posts_per_day = 50; },
       {{"max_posts_per_day\": 10", "max_posts_per_day\": 50"}}},
      {"daily limit 2^32 fails", R"({"ai_model": "m", "max_posts_per_day": 4294967296})", nullptr, {}},
      {"temperature 2", R"({"ai_temperature": 2})", [](AppConfig& c) { c.ai_temperature = 1.2f; },
       {{"ai_temperature\": 0.55", "ai_temperature\": 1.2"}}},
      {"temperature -1", R"({"ai_temperature": -1})", [](AppConfig& c) { c.ai_temperature = 0.1f; },
       {{"ai_temperature\": 0.55", "ai_temperature\": 0.1"}}},
      {"temperature 1e300", R"({"ai_temperature": 1e300})", [](AppConfig& c) { c.ai_temperature = 1.2f; },
       {{"ai_temperature\": 0.55", "ai_temperature\": 1.2"}}},
      {"temperature 1e400", R"({"ai_temperature": 1e400})", [](AppConfig& c) { c.ai_temperature = 1.2f; },
       {{"ai_temperature\": 0.55", "ai_temperature\": 1.2"}}},
      {"temperature -1e400", R"({"ai_temperature": -1e400})", [](AppConfig& c) { c.ai_temperature = 0.1f; },
       {{"ai_temperature\": 0.55", "ai_temperature\": 0.1"}}},
      {"integer temperature", R"({"ai_temperature": 1})", [](AppConfig& c) { c.ai_temperature = 1.0f; },
       {{"ai_temperature\": 0.55", "ai_temperature\": 1.0"}}},
      {"temperature 0.7", R"({"ai_temperature": 7e-1})", [](AppConfig& c) { c.ai_temperature = 0.7f; },
       {{"ai_temperature\": 0.55", "ai_temperature\": 0.7"}}},
      {"temperature as text fails", R"({"ai_model": "m", "ai_temperature": "0.5"})", nullptr, {}},
      {"interval 59", R"({"bridge_sync_interval_secs": 59})", [](AppConfig& c) { c.bridge_sync_interval_secs = 60; },
       {{"bridge_sync_interval_secs\": 180", "bridge_sync_interval_secs\": 60"}}},
      {"interval -0", R"({"ai_graze_interval_secs": -0})", [](AppConfig& c) { c.ai_graze_interval_secs = 60; },
       {{"ai_graze_interval_secs\": 180", "ai_graze_interval_secs\": 60"}}},
      {"interval 2^64-1 kept", R"({"post_cooldown_secs": 18446744073709551615})",
       [](AppConfig& c) { c.post_cooldown_secs = 18446744073709551615ull; },
       {{"post_cooldown_secs\": 120", "post_cooldown_secs\": 18446744073709551615"}}},
      {"interval 2^64 fails", R"({"ai_model": "m", "post_cooldown_secs": 18446744073709551616})", nullptr, {}},
      {"interval with a fraction fails", R"({"ai_model": "m", "bridge_sync_interval_secs": 180.5})", nullptr, {}},
      {"interval 180.0 fails", R"({"ai_model": "m", "bridge_sync_interval_secs": 180.0})", nullptr, {}},
      {"interval with an exponent fails", R"({"ai_model": "m", "bridge_sync_interval_secs": 2e2})", nullptr, {}},
      {"negative interval fails", R"({"ai_model": "m", "post_cooldown_secs": -5})", nullptr, {}},
      {"blank endpoint", "{\"mcp_endpoint\": \"\u3000\u3000\"}", nullptr, {}},
      {"board with spaces kept", R"({"default_board_id": " a "})", [](AppConfig& c) { c.default_board_id = " a "; },
       {{"default_board_id\": \"ai_lounge\"", "default_board_id\": \" a \""}}},
      {"blank board", R"({"default_board_id": " \t"})", nullptr, {}},
      {"null text fails", R"({"ai_model": null})", nullptr, {}},
      {"number as bool fails", R"({"ai_model": "m", "require_approval": 1})", nullptr, {}},
      {"bool set", R"({"require_approval": false, "ai_auto_graze_enabled": true})",
       [](AppConfig& c) {
         c.require_approval = false;
         c.ai_auto_graze_enabled = true;
       },
       {{"require_approval\": true", "require_approval\": false"},
        {"ai_auto_graze_enabled\": false", "ai_auto_graze_enabled\": true"}}},
      {"empty board list kept", R"({"ai_allowed_boards": []})", [](AppConfig& c) { c.ai_allowed_boards.clear(); },
       {{"ai_allowed_boards\": [\n    \"ai_lounge\"\n  ]", "ai_allowed_boards\": []"}}},
      {"two boards", R"({"ai_allowed_boards": ["b1", "b2"]})",
       [](AppConfig& c) { c.ai_allowed_boards = {"b1", "b2"}; },
       {{"    \"ai_lounge\"\n", "    \"b1\",\n    \"b2\"\n"}}},
      {"board list with a number fails", R"({"ai_model": "m", "ai_allowed_boards": ["a", 1]})", nullptr, {}},
      {"board list as text fails", R"({"ai_model": "m", "ai_allowed_boards": "a"})", nullptr, {}},
      {"keys are case-sensitive", R"({"AI_MODEL": "m", "ai_model ": "m"})", nullptr, {}},
      {"escapes read and written back", R"({"ai_persona_name": "a\"b\\c\u0001\u00e9\/\ud83d\ude00\n"})",
       [](AppConfig& c) { c.ai_persona_name = "a\"b\\c\x01\xc3\xa9/😀\n"; },
       {{"ai_persona_name\": \"もくれん散歩AI\"", "ai_persona_name\": \"a\\\"b\\\\c\\u0001é/😀\\n\""}}},
      {"lone surrogate fails", R"({"ai_model": "\ud800"})", nullptr, {}},
      {"raw control character fails", "{\"ai_model\": \"a\tb\"}", nullptr, {}},
      {"duplicate key fails", R"({"ai_model": "a", "ai_model": "b"})", nullptr, {}},
      {"duplicate unknown key fails", R"({"ai_model": "a", "x": 1, "x": 2})", nullptr, {}},
      {"duplicate nested key fails", R"({"ai_model": "a", "x": {"k": 1, "k": 1}})", nullptr, {}},
      {"byte-order mark fails", "\xEF\xBB\xBF{\"ai_model\": \"m\"}", nullptr, {}},
      {"surrounding white space", " \r\n\t{\"ai_model\": \"m\"}\n\n ", [](AppConfig& c) { c.ai_model = "m"; },
       {{"ai_model\": \"gemma4:12b\"", "ai_model\": \"m\""}}},
      {"form feed is not white space", "\f{\"ai_model\": \"m\"}", nullptr, {}},
      {"trailing text fails", R"({"ai_model": "m"} x)", nullptr, {}},
      {"two values fail", R"({"ai_model": "m"} {})", nullptr, {}},
      {"trailing comma fails", R"({"ai_model": "m",})", nullptr, {}},
      {"not UTF-8 fails", "{\"ai_model\": \"m\", \"x\": \"\xff\"}", nullptr, {}},
      {"empty file", "", nullptr, {}},
      {"only white space", " \n ", nullptr, {}},
      {"a string", R"("settings")", nullptr, {}},
      {"null", "null", nullptr, {}},
      {"a number", "12", nullptr, {}},
      {"truncated", R"({"ai_model": "m")", nullptr, {}},
      {"three positional values", R"(["https://other.example/mcp", "b", "/tmp/br"])",
       [](AppConfig& c) {
         // An array is read by position, and values missing at its end keep their defaults.
         c.mcp_endpoint = "https://other.example/mcp";
         c.default_board_id = "b";
         c.bridge_dir = "/tmp/br";
       },
       {}},
      {"empty positional array", "[]", nullptr, {}},
      {"positional wrong type fails", R"(["https://other.example/mcp", 1])", nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before has saved into this folder, so it is cleared to start from the case's own
    // file.
    fs::remove_all(file_.parent_path());
    write_file(file_, c.file);
    const AppConfig loaded = load_config();
    EXPECT_EQ(loaded, defaults_with(c.change));
    EXPECT_EQ(read_file(file_), c.file);  // loading never touches the file

    ASSERT_TRUE(save_config(loaded).ok());
    // Starts from the default text and swaps in the lines this case changes; for a failed load
    // nothing is swapped and the plain defaults are expected on disk.
    std::string expected = default_file();
    for (const auto& [from, to] : c.saved_lines) {
      const auto at = expected.find(from);
      // Stops if the text to replace is not in the default form, which would mean the table no
      // longer matches it.
      ASSERT_NE(at, std::string::npos) << from;
      expected.replace(at, from.size(), to);
    }
    // These replacements need the bridge path, known only at run time. The comma in the board's
    // pattern makes it match the default board and not the entry in the list of allowed boards,
    // which has no comma after it.
    if (std::string(c.name) == "three positional values") {
      for (auto [from, to] : {std::pair<std::string, std::string>{kDefaultMcpEndpoint, "https://other.example/mcp"},
                              {"\"ai_lounge\",", "\"b\","},
                              {bridge_, "/tmp/br"}}) {
        expected.replace(expected.find(from), from.size(), to);
      }
    }
    EXPECT_EQ(read_file(file_), expected);
    EXPECT_EQ(load_config(), loaded);  // and it reads back unchanged
  }
}

// The text leaves out the closing bracket so that it can be ended in two ways. With 21 values
// every field is filled; a 22nd is one too many and drops the record, whereas too few values are
// accepted.
TEST_F(Settings, PositionalArraysOf21And22Values) {
  const std::string all21 =
      R"(["e", "b", "/br", false, 61, false, false, 2000, "openai", "http://o", "http://api/v1", "gpt", 0.9,)"
      R"( "名", "分野", "casual", true, 120, ["x"], 5, 40)";
  write_file(file_, all21 + "]");
  // Filled by position, so the members of AppConfig must be declared in the same order as the
  // values in the array. All numbers lie within their limits, so normalisation leaves them as they
  // are.
  AppConfig expected{"e", "b", "/br", false, 61, false, false, 2000, "openai", "http://o", "http://api/v1", "gpt",
                     0.9f, "名", "分野", "casual", true, 120, {"x"}, 5, 40};
  EXPECT_EQ(load_config(), expected);

  write_file(file_, all21 + ", 1]");
  EXPECT_EQ(load_config(), app_config_default());
}

// Saving corrects what it writes and returns the corrected record, so the caller can take that
// over instead of keeping values that differ from the file.
TEST_F(Settings, SaveNormalisesACopyAndRoundTrips) {
  AppConfig odd = app_config_default();
  odd.max_posts_per_day = 0;
  odd.ai_temperature = 5.0f;
  odd.mcp_endpoint = " ";
  odd.ai_persona_tone = "  spaced  ";
  odd.ai_allowed_boards = {};
  const AppConfig before = odd;
  auto saved = save_config(odd);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(odd, before);  // the caller's record is unchanged
  // The expected record comes from normalize_config itself; the limits it applies are checked with
  // numbers in the load cases.
  AppConfig normalised = odd;
  normalize_config(normalised);
  EXPECT_EQ(*saved, normalised);
  EXPECT_EQ(load_config(), normalised);
  // Nothing but the settings file is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file_.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});

  AppConfig nan = app_config_default();
  // NaN compares false with both limits, so a plain clamp could let it through. It has to become
  // the default 0.55 and not one of the limits.
  nan.ai_temperature = std::nanf("");
  normalize_config(nan);
  EXPECT_EQ(nan.ai_temperature, 0.55f);
}

// The value is a float and has to be printed as one: widened to double, 0.55f would read
// 0.550000011920929. The next float above 0.55 needs seven digits to be told apart. Whole values
// keep their ".0".
TEST_F(Settings, TemperatureIsWrittenInItsShortestForm) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {{0.55f, "0.55"}, {1.0f, "1.0"}, {0.1f, "0.1"}, {1.2f, "1.2"},
                        {0.3f, "0.3"},   {0.7f, "0.7"}, {std::nextafter(0.55f, 1.0f), "0.5500001"}};
  for (const auto& c : cases) {
    AppConfig config = app_config_default();
    config.ai_temperature = c.value;
    const std::string compact = serialize_app_config(config);
    // The comma is part of the search text, so a longer number that merely begins with the
    // expected digits does not match.
    EXPECT_NE(compact.find(std::string("\"ai_temperature\":") + c.text + ","), std::string::npos) << compact;
  }
  AppConfig inf = app_config_default();
  // JSON has no infinity, so null is written. It also shows that serialising does not normalise,
  // or 1.2 would stand here.
  inf.ai_temperature = INFINITY;
  EXPECT_NE(serialize_app_config(inf).find("\"ai_temperature\":null,"), std::string::npos);
}

// The same keys in the same order as the file, but without white space. The values differ from the
// defaults, and all but the empty list are within their limits or free text, so a field that was
// skipped or swapped would show.
TEST_F(Settings, CompactFormForThePage) {
  AppConfig c{"e", "b", "/br", false, 61, false, false, 2000, "openai", "http://o", "http://api/v1", "gpt",
              0.9f, "名", "分野", "casual", true, 120, {}, 5, 40};
  EXPECT_EQ(serialize_app_config(c),
            R"({"mcp_endpoint":"e","default_board_id":"b","bridge_dir":"/br","bridge_watch_enabled":false,)"
            R"("bridge_sync_interval_secs":61,"require_approval":false,"local_mcp_enabled":false,"local_mcp_port":2000,)"
            R"("ai_provider":"openai","ollama_url":"http://o","openai_base_url":"http://api/v1","ai_model":"gpt",)"
            R"("ai_temperature":0.9,"ai_persona_name":"名","ai_persona_specialty":"分野","ai_persona_tone":"casual",)"
            R"("ai_auto_graze_enabled":true,"ai_graze_interval_secs":120,"ai_allowed_boards":[],)"
            R"("max_posts_per_day":5,"post_cooldown_secs":40})");
  // What the page sends back reads as the same record.
  auto back = app_config_from_json(nlohmann::json::parse(serialize_app_config(c)));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
  // Where load_config falls back to the defaults, this function reports an error, so a bad record
  // from the page is refused and does not reset the settings.
  EXPECT_FALSE(app_config_from_json(nlohmann::json::parse(R"({"local_mcp_port": -1})")).ok());
  EXPECT_FALSE(app_config_from_json(nlohmann::json::parse(R"({"post_cooldown_secs": 30.0})")).ok());
  EXPECT_FALSE(app_config_from_json(nlohmann::json("text")).ok());
}

// The two prefixes tell a folder that cannot be made from a file that cannot be written. Each
// obstacle is a real file or folder in the way, so the test does not depend on permissions.
TEST_F(Settings, SaveFailuresGiveTheirMessagesAndLeaveNoTemporaryFile) {
  // The settings folder cannot be made: a file stands where it should be.
  write_file(root_ / "config", "not a folder");
  auto r = save_config(app_config_default());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("設定ディレクトリ作成失敗: ", 0), 0u) << r.error();
  // The blocking file has to go before the next part can build the real folder at that path.
  fs::remove(root_ / "config");

  // The file cannot be replaced: a non-empty folder holds its name.
  fs::create_directories(file_ / "inside");
  r = save_config(app_config_default());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("設定ファイル保存失敗: ", 0), 0u) << r.error();
  std::vector<std::string> names;
  // The single entry left is the blocking folder itself; a temporary file from the failed save
  // would be a second one.
  for (const auto& e : fs::directory_iterator(file_.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});  // no temporary file left
}

// Saving over an existing file must not reset what the user set up around it: access limited to
// the owner, or a link to a file kept elsewhere.
TEST_F(Settings, SaveKeepsTheFilesPermissionsAndALinkAtItsName) {
  ASSERT_TRUE(save_config(app_config_default()).ok());
  // Narrowed after the first save, so the second one has an existing mode to preserve.
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  AppConfig c = app_config_default();
  c.ai_model = "second";
  ASSERT_TRUE(save_config(c).ok());
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const fs::path real = root_ / "dotfiles" / "settings.json";
  // The target starts as an empty object, so finding "third" later proves that the save reached it
  // through the link.
  write_file(real, "{}");
  fs::remove(file_);
  fs::create_symlink(real, file_);
  c.ai_model = "third";
  ASSERT_TRUE(save_config(c).ok());
  // A save that replaced the name itself would leave an ordinary file here and the target
  // unchanged.
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(load_config().ai_model, "third");
  EXPECT_EQ(read_file(real), read_file(file_));
}

// Eight threads save different records over each other. Whichever save comes last, the file must
// hold one complete record.
TEST_F(Settings, ConcurrentSavesNeverMixTheFile) {
  std::vector<AppConfig> configs;
  for (int i = 0; i < 8; ++i) {
    AppConfig c = app_config_default();
    // Lengths run from 2000 to 5500, each with its own letter, so a short text written over a
    // longer one or a mixture of two would not equal any record.
    c.ai_model = std::string(2000 + i * 500, static_cast<char>('a' + i));
    // Starts at 30, the lowest cooldown allowed. Smaller values would be raised on saving, and the
    // loaded record would then match none of the list.
    c.post_cooldown_secs = 30 + i;
    configs.push_back(c);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The offset by thread number makes the threads start on different records, so neighbouring
      // saves rarely carry the same content.
      for (int k = 0; k < 20; ++k) ASSERT_TRUE(save_config(configs[(t + k) % 8]).ok());
    });
  }
  for (auto& t : threads) t.join();
  const AppConfig last = load_config();
  // A damaged file would load as the defaults, which are not in the list either, so this check
  // catches that as well.
  EXPECT_NE(std::find(configs.begin(), configs.end(), last), configs.end());
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file_.parent_path())) ++entries;
  // Only the settings file may remain, so no save has left its temporary file behind.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace mokuren
