/*
 * Checks how page commands are called: raw JSON arguments are read strictly, a command is looked
 * up by exact name, and its result or error text goes back through the reply. The reader tests
 * call the argument readers directly through a helper that turns each outcome into a comparable
 * string. The dispatcher tests run a small probe table, whose shared counter shows whether a body
 * got past its argument checks, through a harness or through a handler built by hand. The last
 * test compares the real command table with a list of names kept here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>

#include "app/dispatcher.h"
#include "support/dispatch_harness.h"

namespace mokuren {
namespace {

using nlohmann::json;

// Built from the same command and argument names that read_v passes to the readers, so a refusal
// has to carry exactly this text.
const std::string kArgError = shell_argument_error_text("cmd", "v");

// Reads member "v" of the raw argument text with one reader; "ok:<value>" or "refused".
template <class Reader>
std::string read_v(Reader reader, const std::string& raw) {
  // The parser chooses the number type before a reader sees it: 18446744073709551615 fits an
  // unsigned 64-bit integer, while 18446744073709551616 does not and becomes a floating-point
  // value, as 12.0 and 1e2 do.
  auto r = reader(json::parse(raw), "cmd", "v");
  if (!r) {
    EXPECT_EQ(r.error(), kArgError) << raw;
    return "refused";
  }
  const auto& v = r.value();
  // Only optional results have has_value(). The branch is chosen at compile time because *v would
  // not compile for a plain integer or bool.
  if constexpr (requires { v.has_value(); }) {
    if (!v.has_value()) return "ok:absent";
    return "ok:" + json(*v).dump();
  } else {
    // dump() keeps the JSON type visible: the number 7 gives ok:7, while the text "7" would give
    // ok:"7" with its quotes.
    return "ok:" + json(v).dump();
  }
}

struct Case {
  const char* raw;
  const char* expected;
};

TEST(ArgumentReaders, UnsignedTypesTakeOnlyWholeIntegersInRange) {
  const Case u64_cases[] = {
      {R"({"v":0})", "ok:0"},
      {R"({"v":42})", "ok:42"},
      {R"({"v":18446744073709551615})", "ok:18446744073709551615"},
      {R"({"v":18446744073709551616})", "refused"},  // 2^64
      {R"({"v":12.0})", "refused"},
      {R"({"v":1e2})", "refused"},
      {R"({"v":-1})", "refused"},
      {R"({"v":"20"})", "refused"},
      {R"({"v":true})", "refused"},
      {R"({"v":[1]})", "refused"},
      {R"({"v":null})", "refused"},
      {R"({})", "refused"},
      {R"([1])", "refused"},  // not an object: no members
  };
  for (const auto& c : u64_cases) EXPECT_EQ(read_v(read_u64_arg, c.raw), c.expected) << c.raw;

  // Null and a missing member both read as absent, but a present value of the wrong kind is still
  // refused and not treated as absent.
  const Case optional_u64_cases[] = {
      {R"({"v":7})", "ok:7"},
      {R"({"v":null})", "ok:absent"},
      {R"({})", "ok:absent"},
      {R"({"v":18446744073709551615})", "ok:18446744073709551615"},
      {R"({"v":18446744073709551616})", "refused"},
      {R"({"v":12.0})", "refused"},
      {R"({"v":-1})", "refused"},
      {R"({"v":"7"})", "refused"},
  };
  for (const auto& c : optional_u64_cases) EXPECT_EQ(read_v(read_optional_u64_arg, c.raw), c.expected) << c.raw;

  // 4294967295 is 2^32 - 1, the largest accepted value; the next one must be refused and not wrap
  // round to 0.
  const Case optional_u32_cases[] = {
      {R"({"v":4294967295})", "ok:4294967295"},
      {R"({"v":4294967296})", "refused"},
      {R"({"v":0})", "ok:0"},
      {R"({"v":null})", "ok:absent"},
      {R"({"v":"20"})", "refused"},
      {R"({"v":20.5})", "refused"},
      {R"({"v":-5})", "refused"},
  };
  for (const auto& c : optional_u32_cases) EXPECT_EQ(read_v(read_optional_u32_arg, c.raw), c.expected) << c.raw;
}

TEST(ArgumentReaders, TextsAndTrueFalse) {
  const Case text_cases[] = {
      {R"({"v":"abc"})", R"(ok:"abc")"},
      {R"({"v":""})", R"(ok:"")"},
      {R"({"v":"  spaced  "})", R"(ok:"  spaced  ")"},  // taken as sent
      {R"({"v":null})", "refused"},
      {R"({})", "refused"},
      {R"({"v":1})", "refused"},
      {R"({"v":["a"]})", "refused"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(read_v(read_text_arg, c.raw), c.expected) << c.raw;

  // An empty string counts as a present value, so it must stay distinct from absent.
  const Case optional_text_cases[] = {
      {R"({"v":"x"})", R"(ok:"x")"},
      {R"({"v":""})", R"(ok:"")"},
      {R"({"v":null})", "ok:absent"},
      {R"({"other":"x"})", "ok:absent"},
      {R"({"v":5})", "refused"},
      {R"({"v":{}})", "refused"},
  };
  for (const auto& c : optional_text_cases) EXPECT_EQ(read_v(read_optional_text_arg, c.raw), c.expected) << c.raw;

  const Case bool_cases[] = {
      {R"({"v":true})", "ok:true"},
      {R"({"v":false})", "ok:false"},
      {R"({"v":1})", "refused"},
      {R"({"v":"true"})", "refused"},
      {R"({"v":null})", "refused"},
      {R"({})", "refused"},
  };
  for (const auto& c : bool_cases) EXPECT_EQ(read_v(read_bool_arg, c.raw), c.expected) << c.raw;
}

// A command reading three arguments in order, counting how often its body ran.
struct ProbeTable {
  // Shared, so the probe and the handlers made from its table count in one place; atomic, so that
  // increments from concurrent calls are not lost.
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

  std::vector<CommandSpec> table() const {
    // A local copy lets the lambdas capture the pointer itself and not this, so they do not depend
    // on the ProbeTable staying alive.
    auto counter = runs;
    std::vector<CommandSpec> t;
    // The captured counter is reached through the closure, not copied into the coroutine frame, so
    // the closure has to live until the body ends.
    t.push_back(async_command("probe", [counter](CommandContext ctx) -> Task<CommandOutcome> {
      auto id = ctx.u64("threadId");
      if (!id) co_return fail(id.error());
      auto board = ctx.text("boardId");
      if (!board) co_return fail(board.error());
      auto limit = ctx.optional_u32("limit");
      if (!limit) co_return fail(limit.error());
      // Reached only after all three arguments were read, so the count equals the number of calls
      // without an argument error.
      ++*counter;
      // A default json() is null, which is how an absent limit appears in the answer. Object keys
      // are kept sorted, so the expected texts list boardId, limit, threadId whatever the order
      // here.
      json out = {{"threadId", *id}, {"boardId", *board}, {"limit", limit->has_value() ? json(**limit) : json()}};
      co_return json_text(out);
    }));
    t.push_back(async_command("fails", [counter](CommandContext) -> Task<CommandOutcome> {
      ++*counter;
      co_return fail("本体のエラー");
    }));
    t.push_back(async_command("throws", [](CommandContext) -> Task<CommandOutcome> {
      throw std::runtime_error("boom");
      // Never reached, but co_return is what makes this lambda a coroutine; without it the
      // exception would leave the plain call that should create the Task.
      co_return json_null();
    }));
    t.push_back(sync_command("sync_probe", [](const CommandContext& ctx) -> CommandOutcome {
      auto body = ctx.text("body");
      if (!body) return fail(body.error());
      return json_text(json{{"body", *body}});
    }));
    return t;
  }
};

TEST(Dispatcher, ReadsArgumentsInOrderAndStopsAtTheFirstBadOne) {
  ProbeTable probe;
  test::DispatchHarness h(test::make_test_state(), probe.table());
  struct DispatchCase {
    const char* raw;
    bool ok;
    std::string text;
  };
  // The second row shows that extra members are ignored and that "ThreadId" does not stand in for
  // "threadId". In the fourth both threadId and boardId are bad, and the error names threadId
  // because it is read first.
  const DispatchCase cases[] = {
      {R"({"threadId":12,"boardId":"ai_lounge"})", true, R"({"boardId":"ai_lounge","limit":null,"threadId":12})"},
      {R"({"threadId":12,"boardId":"b","limit":null,"extra":[1,2],"ThreadId":"x"})", true,
       R"({"boardId":"b","limit":null,"threadId":12})"},
      {R"({"threadId":12,"boardId":"b","limit":20})", true, R"({"boardId":"b","limit":20,"threadId":12})"},
      {R"({"threadId":12.0,"boardId":5})", false, shell_argument_error_text("probe", "threadId")},
      {R"({"threadId":-1})", false, shell_argument_error_text("probe", "threadId")},
      {R"({"threadId":18446744073709551616})", false, shell_argument_error_text("probe", "threadId")},
      {R"({"threadId":1,"boardId":null})", false, shell_argument_error_text("probe", "boardId")},
      {R"({"threadId":1,"boardId":"b","limit":"20"})", false, shell_argument_error_text("probe", "limit")},
      {R"({})", false, shell_argument_error_text("probe", "threadId")},
  };
  int expected_runs = 0;
  for (const auto& c : cases) {
    auto out = h.call("probe", c.raw);
    ASSERT_TRUE(out.recognised && out.answered) << c.raw;
    EXPECT_EQ(out.ok, c.ok) << c.raw;
    EXPECT_EQ(out.text, c.text) << c.raw;
    // The three good rows raise this to 3, and the six bad ones after them must leave it there.
    expected_runs += c.ok ? 1 : 0;
    EXPECT_EQ(probe.runs->load(), expected_runs) << "body must not run after an argument error: " << c.raw;
  }
  EXPECT_EQ(h.events().size(), 0u);
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  ProbeTable probe;
  test::DispatchHarness h(test::make_test_state(), probe.table());
  // Differences in case, surrounding spaces, a shortened or lengthened name and the empty name
  // must all fail to match.
  for (const char* name : {"Probe", "PROBE", "probe ", " probe", "prob", "probes", ""}) {
    auto out = h.call(name, R"({"threadId":1,"boardId":"b"})");
    EXPECT_FALSE(out.recognised) << name;
    EXPECT_EQ(out.text, shell_not_found_text(name));
  }
  EXPECT_EQ(probe.runs->load(), 0);
}

TEST(Dispatcher, BodyFailuresAndExceptionsAnswerTheCall) {
  ProbeTable probe;
  test::DispatchHarness h(test::make_test_state(), probe.table());
  auto failed = h.call("fails");
  EXPECT_TRUE(failed.answered);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "本体のエラー");

  // An exception leaving the body becomes an ordinary failed answer with its what() text, so the
  // caller is not left waiting.
  auto thrown = h.call("throws");
  EXPECT_TRUE(thrown.answered);
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.text, "boom");
}

TEST(Dispatcher, SyncCommandIsAnsweredBeforeTheHandlerReturns) {
  ProbeTable probe;
  auto state = test::make_test_state();
  Runtime rt(2);
  auto handler = make_invoke_handler(state, rt, probe.table());
  bool answered = false;
  std::string text;
  // Writes plain locals without a lock, and the checks below do not wait, so this relies on the
  // reply running before handler() returns.
  PageReply reply([&](bool ok, const std::string& t) {
    answered = ok;
    text = t;
  });
  EXPECT_TRUE(handler("sync_probe", json{{"body", "本文"}}, reply, AppHandle{}));
  EXPECT_TRUE(answered);
  EXPECT_EQ(text, R"({"body":"本文"})");

  PageReply bad([&](bool ok, const std::string& t) {
    answered = ok;
    text = t;
  });
  // The handler returns true here too: that says the name was recognised, not that the command
  // succeeded. Since answered is still true from the first call, finding it false proves that this
  // reply ran with ok false.
  EXPECT_TRUE(handler("sync_probe", json{{"body", 3}}, bad, AppHandle{}));
  EXPECT_FALSE(answered);
  EXPECT_EQ(text, shell_argument_error_text("sync_probe", "body"));
}

TEST(Dispatcher, ManyConcurrentCallsAreEachAnsweredOnce) {
  ProbeTable probe;
  test::DispatchHarness h(test::make_test_state(), probe.table());
  std::vector<test::PendingCall> calls;
  for (int i = 0; i < 50; ++i)
    calls.push_back(h.start("probe", R"({"threadId":)" + std::to_string(i) + R"(,"boardId":"b"})"));
  // Waiting in start order and comparing threadId with the index catches an answer delivered to
  // the wrong call.
  for (int i = 0; i < 50; ++i) {
    auto out = calls[i].wait();
    ASSERT_TRUE(out.answered && out.ok);
    EXPECT_EQ(out.result()["threadId"], i);
  }
  EXPECT_EQ(probe.runs->load(), 50);
}

TEST(CommandTable, EveryKnownNameIsRegisteredOnce) {
  // The names the page calls; written out here so a name lost from the
  // product's own list is noticed too.
  const std::set<std::string> known = {
      "get_runtime_snapshot",     "save_app_config",           "save_secrets",
      "set_emergency_stop",       "test_mcp_connection",       "fetch_boards",
      "fetch_threads",            "fetch_thread_detail",       "export_thread_to_inbox",
      "sync_bridge_inbox_now",    "list_ollama_models",        "generate_local_ai_draft",
      "enqueue_manual_draft",     "approve_and_publish_draft", "reject_draft",
      "open_bridge_folder",       "open_external_url",         "validate_draft_preview",
      "get_local_mcp_setup_info", "regenerate_local_mcp_token",
  };
  // A name written twice above would silently collapse in the set; the size check exposes that.
  ASSERT_EQ(known.size(), 20u);
  EXPECT_EQ(std::set<std::string>(kCommandNames.begin(), kCommandNames.end()), known);
  std::set<std::string> seen;
  for (const auto& spec : all_commands()) {
    EXPECT_TRUE(known.count(spec.name)) << spec.name;
    // insert() reports false in second when the name is already there, which is how a double
    // registration shows up.
    EXPECT_TRUE(seen.insert(spec.name).second) << "registered twice: " << spec.name;
    // Exactly one of the two handlers must be set: both or neither makes the two sides equal and
    // fails.
    EXPECT_NE(static_cast<bool>(spec.run_async), static_cast<bool>(spec.run_sync)) << spec.name;
    if (spec.run_sync) {
      EXPECT_EQ(spec.name, "validate_draft_preview");
    }
  }
  // The loop catches unknown and repeated names but cannot notice a missing one; this comparison
  // does.
  EXPECT_EQ(seen, known) << "every command has a handler";
}

}  // namespace
}  // namespace mokuren
