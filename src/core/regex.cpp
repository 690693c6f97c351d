/*
 * Wraps PCRE2 so that callers see outcomes and byte offsets instead of its handles and return
 * codes. compile builds an Impl that isn't changed afterwards; run does each search, and search,
 * first and for_each are built on it, with find_all on top of for_each. What a search has to write
 * to, the match data and the JIT stack, belongs to the thread and not to the pattern, which is why
 * one Regex can serve many threads. The resulting matches view the subject text and don't own it.
 */
#include "core/regex.h"

// Must stand before the include: pcre2.h uses it to map names such as pcre2_match to their 8-bit
// versions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace mokuren {

namespace {

constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

// JIT code runs on a stack of its own; PCRE2's 32 KiB default is small for
// long subjects, so each thread gets one that may grow to 4 MiB. A stack must
// not serve two matches at once, hence one per thread.
struct JitStackDeleter {
  void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

// PCRE2 calls this on the thread that is matching, so the thread_local picks the right stack. The
// unused argument is the null given to pcre2_jit_stack_assign.
pcre2_jit_stack* thread_jit_stack(void*) {
  thread_local std::unique_ptr<pcre2_jit_stack, JitStackDeleter> stack(
      pcre2_jit_stack_create(64 * 1024, 4 * 1024 * 1024, nullptr));
  return stack.get();  // null falls back to PCRE2's own small stack
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Match data reused by every search on this thread; grown when a pattern has
// more groups. Offsets are copied out before any caller code runs.
pcre2_match_data* thread_match_data(std::uint32_t pairs) {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data;
  thread_local std::uint32_t capacity = 0;
  if (!data || capacity < pairs) {
    std::uint32_t want = pairs < 16 ? 16 : pairs;
    data.reset(pcre2_match_data_create(want, nullptr));
    // A failed allocation sets the capacity to 0, and the next search tries again.
    capacity = data ? want : 0;
  }
  return data.get();
}

// Length of the character starting at offset: a whole UTF-8 sequence when
// one starts there, else one byte.
std::size_t char_length_at(std::string_view text, std::size_t offset) {
  // Counts the continuation bytes (10xxxxxx) that follow: for E3 81 82 the result is 3, for a
  // plain "a" it is 1.
  std::size_t n = 1;
  while (offset + n < text.size() && n < 4 && (static_cast<unsigned char>(text[offset + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

struct Regex::Impl {
  std::string pattern;
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  std::uint32_t captures = 0;

  // Either handle may still be null, since compile can return early with a half-built Impl.
  ~Impl() {
    if (context) pcre2_match_context_free(context);
    if (code) pcre2_code_free(code);
  }
};

std::string regex_error_message(int error_code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(error_code, buffer, sizeof buffer);
  // A negative result means no usable text, for example for an unknown code; otherwise n is the
  // length without the closing zero.
  if (n < 0) return "PCRE2 error " + std::to_string(error_code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

Result<Regex> Regex::compile(std::string_view pattern, const RegexLimits& limits) {
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);

  pcre2_compile_context* compile_context = pcre2_compile_context_create(nullptr);
  if (!compile_context) return fail("正規表現を準備できません: メモリ不足");
  pcre2_set_newline(compile_context, PCRE2_NEWLINE_LF);
  pcre2_set_bsr(compile_context, PCRE2_BSR_UNICODE);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                             PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset,
                             compile_context);
  // Freed before the result is looked at, so the failure path doesn't leak it.
  pcre2_compile_context_free(compile_context);
  if (!impl->code) {
    return fail("正規表現のコンパイルに失敗しました（位置 " + std::to_string(error_offset) +
                "）: " + regex_error_message(error_code));
  }
  // Without JIT support the interpreter serves; the verdicts are the same.
  if (limits.jit) pcre2_jit_compile(impl->code, PCRE2_JIT_COMPLETE);
  pcre2_pattern_info(impl->code, PCRE2_INFO_CAPTURECOUNT, &impl->captures);

  impl->context = pcre2_match_context_create(nullptr);
  if (!impl->context) return fail("正規表現を準備できません: メモリ不足");
  if (limits.match_limit) pcre2_set_match_limit(impl->context, limits.match_limit);
  if (limits.depth_limit) pcre2_set_depth_limit(impl->context, limits.depth_limit);
  if (limits.heap_limit_kib) pcre2_set_heap_limit(impl->context, limits.heap_limit_kib);
  // Assigns the callback rather than a stack. This context is shared by all threads that use the
  // pattern, and a fixed stack here would be shared with it.
  pcre2_jit_stack_assign(impl->context, &thread_jit_stack, nullptr);
  return Regex(std::move(impl));
}

Regex Regex::fixed(std::string_view pattern, const RegexLimits& limits) {
  auto compiled = compile(pattern, limits);
  if (!compiled) {
    std::fprintf(stderr, "built-in pattern %.*s: %s\n", static_cast<int>(pattern.size()), pattern.data(),
                 compiled.error().c_str());
    std::abort();
  }
  return std::move(compiled).value();
}

const std::string& Regex::pattern() const { return impl_->pattern; }
std::uint32_t Regex::capture_count() const { return impl_->captures; }

RegexFind Regex::run(std::string_view subject, std::size_t start, std::uint32_t options) const {
  RegexFind found;
  std::uint32_t pairs = impl_->captures + 1;
  pcre2_match_data* data = thread_match_data(pairs);
  if (!data) {
    found.outcome = RegexOutcome::error;
    found.error_code = PCRE2_ERROR_NOMEMORY;
    return found;
  }
  // An empty view may carry a null pointer; PCRE2 wants a real one.
  static const char empty = '\0';
  const char* bytes = subject.data() ? subject.data() : &empty;
  // The whole subject is passed along with start, not a cut-off tail, so lookbehind and \b can see
  // the text before start, and offsets count from the beginning of the subject.
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(bytes), subject.size(), start, options, data,
                       impl_->context);
  if (rc == PCRE2_ERROR_NOMATCH) return found;
  if (rc < 0) {
    found.outcome = RegexOutcome::error;
    found.error_code = rc;
    return found;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  // Sized by the pattern, so size() is the same for all its matches. The reused match data may
  // hold more pairs than this pattern has; the loop stops at the smaller number. For (a)|(b) on
  // "b", group 1 stays kUnset and group 2 gets 0 and 1.
  std::vector<std::size_t> offsets(2 * pairs, kUnset);
  std::uint32_t available = pcre2_get_ovector_count(data);
  for (std::uint32_t i = 0; i < pairs && i < available; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    offsets[2 * i] = ovector[2 * i];
    offsets[2 * i + 1] = ovector[2 * i + 1];
  }
  found.outcome = RegexOutcome::match;
  found.match = RegexMatch(subject, std::move(offsets));
  return found;
}

RegexOutcome Regex::search(std::string_view subject, std::size_t start) const {
  return run(subject, start, 0).outcome;
}

RegexFind Regex::first(std::string_view subject, std::size_t start) const { return run(subject, start, 0); }

RegexOutcome Regex::for_each(std::string_view subject, const std::function<bool(const RegexMatch&)>& on_match) const {
  bool any = false;
  std::size_t start = 0;
  bool after_empty = false;
  // The "<=" lets an empty match at the very end be found. For a* on "ba": empty at 0, nothing
  // non-empty there, so on to 1; "a" from 1 to 2; then empty at 2, and the failed retry at the end
  // stops the loop.
  while (start <= subject.size()) {
    // After an empty match, first look for a non-empty one at the same place,
    // then move one character on (never into the middle of one).
    RegexFind found = run(subject, start, after_empty ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0);
    if (found.failed()) return RegexOutcome::error;
    if (!found.found()) {
      // A plain search that finds nothing has looked through the whole rest. After an empty match
      // the search was anchored, so a failure speaks only for this one position.
      if (!after_empty) break;
      if (start >= subject.size()) break;
      start += char_length_at(subject, start);
      after_empty = false;
      continue;
    }
    any = true;
    std::size_t begin = found.match.begin(0);
    std::size_t end = found.match.end(0);
    if (!on_match(found.match)) break;
    start = end;
    after_empty = (begin == end);
  }
  return any ? RegexOutcome::match : RegexOutcome::no_match;
}

// Appends to out without clearing it. The stored matches point into subject, which must outlive
// them.
RegexOutcome Regex::find_all(std::string_view subject, std::vector<RegexMatch>& out) const {
  return for_each(subject, [&out](const RegexMatch& m) {
    out.push_back(m);
    return true;
  });
}

RegexMatch::RegexMatch(std::string_view subject, std::vector<std::size_t> offsets)
    : subject_(subject), offsets_(std::move(offsets)) {}

// The size test comes first, so a group number beyond the pattern, or a default-built match, gives
// false instead of reading out of bounds.
bool RegexMatch::has(std::size_t group) const {
  return 2 * group + 1 < offsets_.size() && offsets_[2 * group] != kUnset;
}

std::string_view RegexMatch::group(std::size_t group) const {
  if (!has(group)) return {};
  return subject_.substr(offsets_[2 * group], offsets_[2 * group + 1] - offsets_[2 * group]);
}

std::size_t RegexMatch::begin(std::size_t group) const { return has(group) ? offsets_[2 * group] : kUnset; }
std::size_t RegexMatch::end(std::size_t group) const { return has(group) ? offsets_[2 * group + 1] : kUnset; }

// For example "a.b_c" becomes "a\.b_c", and a line feed becomes "\x{0a}". Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 sequences whole.
std::string regex_escape(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c >= 0x80 || alnum || c == '_') {
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x{";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
      out.push_back('}');
    } else {
      out.push_back('\\');
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace mokuren
