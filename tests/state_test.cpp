/*
 * Pins the exact JSON text of drafts, log entries and status records, and the values that a new
 * log entry and a new application state start with. The serializer tests compare whole strings, so
 * key order, null for absent values and escaping are all fixed by them. Ids and clock texts differ
 * from run to run, so two helpers judge them by shape instead. Each test builds its own records
 * and shares nothing with the others.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/state.h"

namespace mokuren {
namespace {

// Accepts lower-case hex only. The length test comes first, so the later reads at 14 (version
// digit) and 19 (variant digit, one of 8, 9, a, b) stay inside the text.
bool looks_like_uuid_v4(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(Records, DraftWritesEveryKeyInOrderWithNullsForAbsentValues) {
  Draft d;
  d.id = "id-1";
  d.origin = "manual";
  d.action_type = "create_post";
  d.body = "本文\n\"引用\"";
  d.created_at = "09:05:00";
  EXPECT_EQ(serialize_draft(d),
            R"({"id":"id-1","origin":"manual","action_type":"create_post","board_id":null,"thread_id":null,)"
            R"("thread_title":null,"title":null,"body":"本文\n\"引用\"","file_name":null,"source_path":null,)"
            R"("safety":{"ok":true,"blocked_reasons":[],"warnings":[]},"created_at":"09:05:00"})");

  d.board_id = "ai_lounge";
  // The largest 64-bit value must come out digit for digit. A detour through a double would round
  // it to 18446744073709551616.
  d.thread_id = 18446744073709551615ull;
  d.thread_title = "t";
  d.title = "新スレ";
  d.file_name = "a.json";
  d.source_path = "/x/a.json";
  d.safety = SafetyReport{false, {"理由"}, {"注意1", "注意2"}};
  EXPECT_EQ(serialize_draft(d),
            R"({"id":"id-1","origin":"manual","action_type":"create_post","board_id":"ai_lounge",)"
            R"("thread_id":18446744073709551615,"thread_title":"t","title":"新スレ","body":"本文\n\"引用\"",)"
            R"("file_name":"a.json","source_path":"/x/a.json",)"
            R"("safety":{"ok":false,"blocked_reasons":["理由"],"warnings":["注意1","注意2"]},"created_at":"09:05:00"})");
}

TEST(Records, SmallRecordsHaveTheirExactForms) {
  EXPECT_EQ(serialize_secrets_status({}), R"({"has_mcp_token":false,"has_llm_api_key":false})");
  EXPECT_EQ(serialize_secrets_status({true, false}), R"({"has_mcp_token":true,"has_llm_api_key":false})");
  EXPECT_EQ(serialize_safety_report({true, {}, {"w"}}), R"({"ok":true,"blocked_reasons":[],"warnings":["w"]})");

  std::deque<LogEntry> logs;
  logs.push_back({"b", "10:00:01", "success", "post", "送信", std::string("https://x/1")});
  logs.push_back({"a", "10:00:00", "info", "system", "tab\there", std::nullopt});
  EXPECT_EQ(logs_to_json(logs).dump(),
            R"([{"id":"b","timestamp":"10:00:01","level":"success","category":"post","message":"送信","url":"https://x/1"},)"
            R"({"id":"a","timestamp":"10:00:00","level":"info","category":"system","message":"tab\there","url":null}])");
  // An empty list must be an empty array; a default-made JSON value would print null instead.
  EXPECT_EQ(logs_to_json({}).dump(), "[]");
}

TEST(Records, InvalidUtf8NeverMakesTheWriterThrow) {
  Draft d;
  // The byte 0xff never occurs in valid UTF-8. The writer has to put U+FFFD (ef bf bd) in its
  // place, where a strict dump would throw.
  d.body = "a\xff";
  EXPECT_NO_THROW({ EXPECT_NE(serialize_draft(d).find("a\xef\xbf\xbd"), std::string::npos); });
}

TEST(Records, InsertedDraftsAreNewestFirst) {
  AppState state;
  for (const char* id : {"1", "2", "3"}) {
    Draft d;
    d.id = id;
    insert_pending_draft(state, d);
  }
  ASSERT_EQ(state.pending_drafts.size(), 3u);
  EXPECT_EQ(state.pending_drafts[0].id, "3");
  EXPECT_EQ(state.pending_drafts[1].id, "2");
  EXPECT_EQ(state.pending_drafts[2].id, "1");
}

TEST(Records, UuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = new_uuid_v4();
    ASSERT_TRUE(looks_like_uuid_v4(id)) << id;
    seen.insert(id);
  }
  // A set drops duplicates, so a size of 1000 means that no id came twice.
  EXPECT_EQ(seen.size(), 1000u);
}

// `shape` uses '9' for a digit; every other character must match itself.
bool has_shape(const std::string& text, const std::string& shape) {
  // Equal lengths let the loop index both texts with one counter.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (shape[i] == '9' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != shape[i]) return false;
  }
  return true;
}

TEST(Records, LocalTimeTextsHaveTheirFormats) {
  const auto hms = local_time_hms();
  ASSERT_TRUE(has_shape(hms, "99:99:99")) << hms;
  EXPECT_LE(std::stoi(hms.substr(0, 2)), 23);
  EXPECT_LE(std::stoi(hms.substr(3, 2)), 59);
  // Seconds may reach 60 because the C time functions allow for a leap second.
  EXPECT_LE(std::stoi(hms.substr(6, 2)), 60);
  EXPECT_TRUE(has_shape(local_date_ymd(), "9999-99-99")) << local_date_ymd();
  // Eight date digits, an underscore and six time digits make 15 characters.
  EXPECT_EQ(local_time_text("%Y%m%d_%H%M%S").size(), 15u);
}

TEST(Records, InitialStateHoldsOnlyTheStartupEntry) {
  AppConfig config;
  config.local_mcp_port = 31000;
  auto entry = make_log_entry("info", "system", "起動");
  EXPECT_TRUE(looks_like_uuid_v4(entry.id));
  EXPECT_EQ(entry.timestamp.size(), 8u);
  EXPECT_FALSE(entry.url);

  const AppState state = make_initial_app_state(config, entry);
  // The state has to carry the config it was given, including the changed port, which is looked
  // for again below as the listen port although the server is not running yet.
  EXPECT_EQ(state.config, config);
  EXPECT_FALSE(state.emergency_stopped);
  EXPECT_EQ(state.posts_sent_today, 0u);
  EXPECT_EQ(state.posts_sent_date, local_date_ymd());
  EXPECT_FALSE(state.last_post_epoch_secs);
  EXPECT_TRUE(state.pending_drafts.empty());
  ASSERT_EQ(state.logs.size(), 1u);
  EXPECT_EQ(state.logs.front().id, entry.id);
  EXPECT_EQ(state.logs.front().category, "system");
  EXPECT_TRUE(state.queued_outbox_files.empty());
  EXPECT_TRUE(state.grazed_threads.empty());
  EXPECT_FALSE(state.local_mcp_running);
  EXPECT_EQ(state.local_mcp_listen_port, 31000);
  EXPECT_FALSE(state.local_mcp_last_error);
}

}  // namespace
}  // namespace mokuren
