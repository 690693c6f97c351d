/*
 * Runs the periodic work: a timer loop awaits one tick after another, so ticks do not overlap. A
 * tick first takes in the files of the outbox folder, then runs the inbox sync and the automatic
 * graze if their intervals are due. Each outbox file is read, cleaned, parsed as JSON or as plain
 * text into the same set of fields, and checked; the draft is then sent or queued, while a refused
 * file is archived as rejected. The state lock is held here only to copy settings or to look up
 * and insert entries, not while files are read or drafts sent.
 */
#include "automation/background_worker.h"

// GCC 12 takes Asio's recycling allocator of coroutine frames for a
// mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <charconv>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "automation/auto_graze.h"
#include "automation/file_bridge.h"
#include "automation/inbox.h"
#include "core/activity_log.h"
#include "core/publishing.h"
#include "core/regex.h"
#include "core/safety.h"
#include "core/text.h"

namespace mokuren {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // The cast matters: tolower is undefined for negative values, which the bytes of UTF-8 text can
  // be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ---- The JSON form ---------------------------------------------------------

constexpr std::size_t kPayloadFields = 6;
// The position in this table is the field's number everywhere in the reader: field_of_key returns
// it, the array form counts by it, and the slots in value() follow it. A change of order has to be
// made in all of them.
constexpr std::array<const char*, kPayloadFields> kFieldNames = {"action", "action_type", "board_id",
                                                                 "thread_id", "title", "body"};
// The one field that takes a number; the others take strings.
constexpr std::size_t kThreadIdField = 3;

// Several spellings share one number, so an object with both "body" and "content" is refused as
// having a duplicate field. An unknown key gives -1, and its value is ignored.
int field_of_key(std::string_view key) {
  if (key == "action") return 0;
  if (key == "action_type") return 1;
  if (key == "board_id") return 2;
  if (key == "thread_id" || key == "threadId") return 3;
  if (key == "title") return 4;
  if (key == "body" || key == "content" || key == "message") return 5;
  return -1;
}

// Reads the payload event by event, so that fields under two names, types and
// the array length are judged where they occur, with the reader's position.
class PayloadReader : public nlohmann::json_sax<json> {
 public:
  // Both arguments are only borrowed and must outlive the reader. The source has to be the buffer
  // the parser reads from, since error positions are taken from how far it has advanced.
  PayloadReader(std::string_view text, std::streambuf* source) : text_(text), source_(source) {}

  bool null() override { return value(Kind::null, "null"); }
  bool boolean(bool v) override { return value(Kind::other, std::string("boolean `") + (v ? "true" : "false") + "`"); }
  bool number_integer(number_integer_t v) override {
    return value(Kind::other, "integer `" + std::to_string(v) + "`");
  }
  // The library reports non-negative integers here and negative ones through number_integer, so 5
  // is accepted as a thread id while -5 and 5.0 are refused.
  bool number_unsigned(number_unsigned_t v) override {
    unsigned_ = v;
    return value(Kind::unsigned_integer, "integer `" + std::to_string(v) + "`");
  }
  bool number_float(number_float_t, const string_t& written) override {
    return value(Kind::other, "floating point `" + written + "`");
  }
  bool string(string_t& v) override {
    // Kept in string_ before the call, because value() receives only the kind and a display text
    // and fetches the content from there.
    string_ = std::move(v);
    return value(Kind::string, "string " + json(string_).dump());
  }
  bool binary(binary_t&) override { return value(Kind::other, "binary"); }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    // Keys inside an ignored value mean nothing: in {"meta":{"body":"x"}} the inner body is not
    // taken.
    if (skip_ > 0) return true;
    field_ = field_of_key(k);
    if (field_ < 0) return true;
    // The key alone counts as seen, so a null followed by a second spelling, as in
    // {"body":null,"content":"x"}, is still a duplicate.
    if (seen_[field_]) return error("duplicate field `" + std::string(kFieldNames[field_]) + "`");
    seen_[field_] = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto end = what.find("] "); !what.empty() && what[0] == '[' && end != std::string::npos) what.erase(0, end + 2);
    // No position() is added here, as the library's own message already names the line and column.
    message_ = what;
    return false;
  }

  const std::string& message() const { return message_; }
  OutboxJsonPayload& payload() { return payload_; }

 private:
  enum class Kind { null, string, unsigned_integer, other };
  enum class Mode { none, object, array };

  // Takes every scalar the parser reports. The checks run in order: inside an ignored value, at
  // the top level, then by field; shown is used just for the error message.
  bool value(Kind kind, const std::string& shown) {
    if (skip_ > 0) return true;
    if (mode_ == Mode::none) return error("invalid type: " + shown + ", expected struct OutboxJsonPayload");
    int field = field_;
    // In the array form the place decides the field: in ["create_post",null,"b",5,null,"hi"] the 5
    // is number 3, the thread id. A seventh element is refused before it could index past the
    // slots.
    if (mode_ == Mode::array) {
      if (count_ >= kPayloadFields) return error(too_many());
      field = static_cast<int>(count_++);
    }
    // Null leaves the field unset, the same as if it had been left out, yet in the array form it
    // has already used up its place.
    if (field < 0 || kind == Kind::null) return true;
    if (static_cast<std::size_t>(field) == kThreadIdField) {
      if (kind != Kind::unsigned_integer) return error("invalid type: " + shown + ", expected u64");
      payload_.thread_id = unsigned_;
      return true;
    }
    if (kind != Kind::string) return error("invalid type: " + shown + ", expected a string");
    // The order follows kFieldNames. The thread id's slot is null because that field has returned
    // above.
    std::optional<std::string>* slots[] = {&payload_.action,   &payload_.action_type, &payload_.board_id,
                                          nullptr,            &payload_.title,       &payload_.body};
    *slots[field] = std::move(string_);
    return true;
  }

  // The first bracket or brace picks the object or the array form. Later ones are either refused,
  // when they stand where a known field is expected, or start an ignored value.
  bool open(bool object) {
    if (skip_ > 0) {
      // Counts nesting so that the matching end is found: for {"x":[{}]} skip_ goes 1, 2, 1, 0,
      // and reading resumes after the outer bracket.
      ++skip_;
      return true;
    }
    if (mode_ == Mode::none) {
      mode_ = object ? Mode::object : Mode::array;
      return true;
    }
    int field = field_;
    if (mode_ == Mode::array) {
      if (count_ >= kPayloadFields) return error(too_many());
      field = static_cast<int>(count_++);
    }
    const char* shown = object ? "map" : "sequence";
    if (field >= 0) {
      return error(std::string("invalid type: ") + shown +
                   (static_cast<std::size_t>(field) == kThreadIdField ? ", expected u64" : ", expected a string"));
    }
    skip_ = 1;  // the value of a key nobody reads
    return true;
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    // Reached just at the end of the top level, since nested ends return above. An array must list
    // all six fields, with null for those not wanted; an object may leave any out.
    if (mode_ == Mode::array && count_ != kPayloadFields) {
      return error("invalid length " + std::to_string(count_) +
                   ", expected struct OutboxJsonPayload with 6 elements");
    }
    return true;
  }

  std::string too_many() const { return "trailing elements: expected struct OutboxJsonPayload with 6 elements"; }

  // Returning false is what makes the parser stop, so the first error is the one kept.
  bool error(std::string what) {
    message_ = std::move(what) + position();
    return false;
  }

  // Where the reader stands: the byte after the value or key just read.
  std::string position() const {
    auto at = source_->pubseekoff(0, std::ios::cur, std::ios::in);
    // If the buffer cannot tell its position, the end of the text is used; the offset is also
    // capped there so that the index below stays in range.
    std::size_t offset = at < 0 ? text_.size() : std::min(static_cast<std::size_t>(at), text_.size());
    // After a number the reader has already taken the character behind it.
    if (offset > 0 && text_[offset - 1] == '\n') --offset;
    std::string_view before = text_.substr(0, offset);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    auto line_start = before.rfind('\n');
    std::string_view last = line_start == std::string_view::npos ? before : before.substr(line_start + 1);
    return " at line " + std::to_string(line) + " column " + std::to_string(count_scalars(last));
  }

  std::string_view text_;
  std::streambuf* source_;
  Mode mode_ = Mode::none;
  // The field of the latest key; used in the object form only, as the array form goes by count_.
  int field_ = -1;
  std::size_t count_ = 0;
  // Nesting depth inside an ignored value; 0 means that events are being read.
  std::size_t skip_ = 0;
  std::array<bool, kPayloadFields> seen_{};
  std::string string_;
  std::uint64_t unsigned_ = 0;
  OutboxJsonPayload payload_;
  std::string message_;
};

// ---- The text form ---------------------------------------------------------

const Regex& outbox_thread_id_pattern() {
  // Compiled once, at first use. It matches in any letter case at the start of any line and
  // accepts the full-width colon as well; group 1 holds the digits.
  static const Regex pattern = Regex::fixed(R"((?im)^\s*thread_id\s*[:：]\s*(\d+))");
  return pattern;
}

// Accepts plain ASCII digits alone, whatever the pattern let through. A number beyond 64 bits,
// such as 18446744073709551616, makes from_chars report an error and gives no value instead of a
// wrapped one.
std::optional<std::uint64_t> ascii_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Needs a thread_id line, so this form can only reply to a thread and not open one. Without a
// usable number the text is refused.
Result<OutboxDraftFields> parse_text_form(std::string_view text) {
  const Regex& pattern = outbox_thread_id_pattern();
  RegexFind found = pattern.first(text);
  if (!found.found()) return fail(kOutboxTextFormRefusal);
  auto thread_id = ascii_u64(found.match.group(1));
  if (!thread_id) return fail(kOutboxTextFormRefusal);

  OutboxDraftFields fields;
  fields.action_type = "create_post";
  fields.thread_id = thread_id;
  // The first three dashes split header from body: "thread_id: 12", then "---", then "hello" gives
  // the body "hello". Everything before them is dropped.
  if (auto dashes = text.find("---"); dashes != std::string_view::npos) {
    fields.body = trim_unicode(text.substr(dashes + 3));
    return fields;
  }
  std::vector<RegexMatch> matches;
  // Without dashes every thread_id match is cut out and the text around it kept, though the id
  // comes from the first. A failed search refuses the draft, since the header would otherwise end
  // up in the post.
  if (pattern.find_all(text, matches) == RegexOutcome::error) return fail(kOutboxTextFormRefusal);
  std::string rest;
  std::size_t from = 0;
  for (const auto& m : matches) {
    rest.append(text.substr(from, m.begin() - from));
    from = m.end();
  }
  // The text behind the last match, which the loop does not reach.
  rest.append(text.substr(from));
  fields.body = trim_unicode(rest);
  return fields;
}

OutboxDraftFields fields_from_payload(OutboxJsonPayload payload) {
  OutboxDraftFields fields;
  // When both are given, action wins over action_type, even if it is an empty string.
  std::string word = ascii_lower(payload.action ? *payload.action : payload.action_type.value_or(""));
  // A title without a thread id means a new thread whatever the word says.
  // {"title":"A","body":"B"} becomes create_thread, while adding "thread_id":5 makes it
  // create_post. An unknown word does not fail; it falls to create_post.
  const bool new_thread = word == "create_thread" || (!payload.thread_id && payload.title);
  fields.action_type = new_thread ? "create_thread" : "create_post";
  if (payload.board_id) fields.board_id = trim_unicode(*payload.board_id);
  fields.thread_id = payload.thread_id;
  if (payload.title) fields.title = trim_unicode(*payload.title);
  // A missing body becomes empty text here; whether that may be posted is left to validate_draft.
  fields.body = trim_unicode(payload.body.value_or(""));
  return fields;
}

Task<void> queue_outbox_draft(OptionalAppHandle app, SharedStatePtr state, Draft draft) {
  // Copied first, because the draft is moved away before the log entry is written.
  const std::string file_name = draft.file_name.value_or("");
  {
    auto guard = co_await state->lock.lock();
    // Recorded under the same lock as the draft, so no one sees the draft queued without its file
    // marked. process_outbox_file looks for this path and would otherwise queue the file again on
    // a later tick. It must come before the move.
    if (draft.source_path) state->inner.queued_outbox_files.insert(*draft.source_path);
    insert_pending_draft(state->inner, std::move(draft));
  }
  co_await add_log(*state, app, "info", "bridge",
                   "Dara/外部AI の下書き '" + file_name + "' を検知し、承認キューに追加しました");
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  // Binary mode hands the bytes over unchanged, without line-end conversion.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

Result<OutboxJsonPayload> parse_outbox_json(std::string_view text) {
  // Parsed through a stream and not straight from the text, because the reader asks the stream's
  // buffer for the position of an error.
  std::istringstream stream{std::string(text)};
  PayloadReader reader(text, stream.rdbuf());
  bool ok = false;
  try {
    // Strict mode also refuses anything but white space after the JSON value.
    ok = json::sax_parse(stream, &reader, json::input_format_t::json, /*strict=*/true);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(reader.message().empty() ? std::string("invalid JSON") : reader.message());
  return std::move(reader.payload());
}

std::string clean_outbox_text(std::string_view text) {
  // The byte order mark has to go first, or the tests for an opening fence or brace at the start
  // of the text would miss.
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  std::string_view trimmed = trim_unicode_view(text);
  if (trimmed.substr(0, 3) != "```") return std::string(trimmed);
  std::vector<std::string_view> lines = split_lines(trimmed);
  // Drops the whole opening fence line, including a language word such as json behind the
  // backticks.
  if (!lines.empty()) lines.erase(lines.begin());
  // The last line goes only if it is nothing but the closing fence; where the fence was left open,
  // the last line of text is kept.
  if (!lines.empty() && trim_unicode_view(lines.back()) == "```") lines.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  return trim_unicode(joined);
}

Result<OutboxDraftFields> parse_outbox_draft(std::string_view file_name, std::string_view cleaned_text) {
  // Either sign is enough: a .txt file that starts with a brace is read as JSON. A .json file with
  // plain text fails as JSON and is not tried as the text form. The brace test looks at the very
  // first character, so the text must already be cleaned.
  const bool json_form = ascii_lower(file_name).ends_with(".json") || cleaned_text.substr(0, 1) == "{";
  if (!json_form) return parse_text_form(cleaned_text);
  auto payload = parse_outbox_json(cleaned_text);
  if (!payload) return fail("JSON解析エラー: " + payload.error());
  return fields_from_payload(std::move(*payload));
}

bool is_outbox_draft_name(std::string_view name) {
  // Names that start with a dot are passed over whatever their extension.
  if (name.empty() || name[0] == '.') return false;
  const std::string lower = ascii_lower(name);
  return lower.ends_with(".json") || lower.ends_with(".md") || lower.ends_with(".txt");
}

std::optional<std::vector<OutboxFile>> scan_outbox(const std::string& bridge_dir) {
  // No value means that the folder could not be prepared or opened, which differs from an empty
  // list, where there was simply nothing to take in.
  if (!ensure_bridge_dirs(bridge_dir)) return std::nullopt;
  const fs::path outbox = bridge_path(bridge_dir) / "outbox";
  std::error_code ec;
  fs::directory_iterator it(outbox, ec);
  if (ec) return std::nullopt;
  std::vector<OutboxFile> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    // The name may be altered to make it valid UTF-8, so the file is opened through path and name
    // serves for matching, sorting and messages.
    std::string name = to_valid_utf8(path_text(path.filename()));
    if (!is_outbox_draft_name(name)) continue;
    std::error_code kind_ec;
    if (!fs::is_regular_file(path, kind_ec) || kind_ec) continue;  // a link counts by its target
    files.push_back(OutboxFile{path, std::move(name)});
  }
  // Directory order is unspecified, so sorting gives a repeatable order of posting. Names compare
  // as text: "10.txt" comes before "2.txt". Names that are equal keep their listing order.
  std::stable_sort(files.begin(), files.end(),
                   [](const OutboxFile& a, const OutboxFile& b) { return a.name < b.name; });
  return files;
}

Task<void> process_outbox_file(OptionalAppHandle app, SharedStatePtr state, OutboxStageSettings settings,
                               OutboxFile file) {
  // The same text is stored in the draft and later in queued_outbox_files, so the look-up below
  // depends on it being built the same way every time.
  const std::string source_path = to_valid_utf8(path_text(file.path));
  {
    auto guard = co_await state->lock.lock();
    if (state->inner.queued_outbox_files.count(source_path)) co_return;  // its draft waits in the queue
  }
  // A file that could not be moved out after it was sent or refused is never
  // taken in again: reading it anew would post or log the same text twice.
  if (is_failed_bridge_move(file.path)) co_return;
  std::optional<std::string> text = read_utf8_file(file.path);
  // A file that cannot be read or is not valid UTF-8 stays in place without a log entry, and the
  // next scan tries it again.
  if (!text) co_return;

  auto fields = parse_outbox_draft(file.name, clean_outbox_text(*text));
  if (!fields) {
    co_await archive_bridge_file_and_log(app, state, settings.bridge_dir, source_path, file.name, "rejected",
                                         fields.error());
    co_await add_log(*state, app, "warn", "bridge", "outbox解析エラーで却下 (" + file.name + "): " + fields.error());
    co_return;
  }
  SafetyReport report =
      validate_draft(fields->action_type, fields->board_id, fields->thread_id, fields->title, fields->body);
  if (!report.ok) {
    const std::string reasons = join(report.blocked_reasons, " / ");
    co_await archive_bridge_file_and_log(app, state, settings.bridge_dir, source_path, file.name, "rejected",
                                         reasons);
    co_await add_log(*state, app, "error", "safety", "安全ブロック (" + file.name + "): " + reasons);
    co_return;
  }

  Draft draft;
  draft.id = new_uuid_v4();
  draft.origin = "muse_file";
  draft.action_type = fields->action_type;
  draft.board_id = fields->board_id;
  draft.thread_id = fields->thread_id;
  draft.title = fields->title;
  draft.body = fields->body;
  draft.file_name = file.name;
  draft.source_path = source_path;
  draft.safety = std::move(report);
  draft.created_at = local_time_hms();

  // An emergency stop queues the draft even if approval is switched off. Both flags were copied at
  // the start of the tick.
  if (settings.require_approval || settings.emergency_stopped) {
    co_await queue_outbox_draft(app, state, std::move(draft));
    co_return;
  }
  // Passed without a move, as a refused send puts the same draft in the queue below.
  auto sent = co_await publish_draft(app, state, draft);
  if (sent) co_return;
  co_await add_log(*state, app, "warn", "bridge",
                   "自動送信保留 → 承認キューへ移動 (" + file.name + "): " + sent.error());
  co_await queue_outbox_draft(app, state, std::move(draft));
}

Task<void> run_outbox_stage(OptionalAppHandle app, SharedStatePtr state, OutboxStageSettings settings) {
  auto files = scan_outbox(settings.bridge_dir);
  if (!files) co_return;
  // One file is finished before the next begins, which keeps the sorted order.
  for (auto& file : *files) co_await process_outbox_file(app, state, settings, std::move(file));
}

// Anything under a minute is raised to 60, and this also keeps a 0 from reaching the modulo in
// interval_due. 61 and above are used as they are.
std::uint64_t effective_interval_secs(std::uint64_t interval) { return interval < 61 ? 60 : interval; }

// With an interval of 0, taken as 60, a counter of 180 is due and one of 150 is not, as 30 is left
// over.
bool interval_due(std::uint64_t seconds_counter, std::uint64_t interval) {
  return seconds_counter % effective_interval_secs(interval) == 0;
}

Task<void> background_worker_tick(SharedStatePtr state, OptionalAppHandle app, std::uint64_t& seconds_counter) {
  // Advanced before the tests, because a counter of 0 divides by every interval and would make
  // everything due at once.
  seconds_counter += kWorkerTickSecs;
  const std::uint64_t now = seconds_counter;

  OutboxStageSettings outbox;
  bool watch = false;
  {
    auto guard = co_await state->lock.lock();
    outbox.bridge_dir = state->inner.config.bridge_dir;
    outbox.require_approval = state->inner.config.require_approval;
    outbox.emergency_stopped = state->inner.emergency_stopped;
    watch = state->inner.config.bridge_watch_enabled;
  }
  if (watch) co_await run_outbox_stage(app, state, std::move(outbox));

  std::uint64_t sync_interval = 0;
  std::uint64_t graze_interval = 0;
  bool graze = false;
  {
    // Read again because the outbox stage may have taken a while, so a switch changed meanwhile
    // already applies to the steps below.
    auto guard = co_await state->lock.lock();
    sync_interval = state->inner.config.bridge_sync_interval_secs;
    graze_interval = state->inner.config.ai_graze_interval_secs;
    watch = state->inner.config.bridge_watch_enabled;
    graze = state->inner.config.ai_auto_graze_enabled;
  }
  if (watch && interval_due(now, sync_interval)) {
    (void)co_await sync_bridge_inbox(state, app, std::nullopt);  // a failure leaves no trace
  }
  if (graze && interval_due(now, graze_interval)) co_await run_auto_graze(app, state);
}

Task<void> run_background_worker(SharedStatePtr state, AppHandle app) {
  // Lives in this frame and is passed to the ticks by reference, so the count carries on from one
  // to the next.
  std::uint64_t seconds_counter = 0;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Set again after each tick, so the pause starts when the work ends. The counter therefore
    // adds up ticks, not clock time, and slow ticks stretch the intervals.
    timer.expires_after(std::chrono::seconds(kWorkerTickSecs));
    std::error_code ec;
    // redirect_error puts the outcome into ec; a cancelled wait would otherwise throw out of the
    // loop, as it stands outside the try.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;  // the runtime is closing
    try {
      // An exception skips the rest of that tick, so one from the outbox stage also leaves out the
      // sync and the graze. The counter has moved on by then, and work that was due waits for its
      // next interval.
      co_await background_worker_tick(state, app, seconds_counter);
    } catch (...) {
      // No failure stops the worker.
    }
  }
}

}  // namespace mokuren
