#pragma once
// The bridge folder shared with outside agents: its four sub-folders, the two
// guide files, the whole-file writer for files we leave there, and the record
// of bridge files that could not be moved out of the outbox.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runtime.h"
#include "core/state.h"

namespace mokuren {

inline constexpr const char* kBridgeSubFolders[] = {"inbox", "outbox", "sent", "rejected"};
inline constexpr const char* kBridgeGuideFileNames[] = {"README_FOR_AI.txt", "README_FOR_MUSE.txt"};

// The guide text both guide files hold, byte for byte.
const std::string& bridge_guide_text();

// The bridge folder setting as a path (UTF-8 text, used as it stands).
std::filesystem::path bridge_path(std::string_view utf8_text);
std::string path_text(const std::filesystem::path& path);

// Makes the four sub-folders (with missing parents) and rewrites both guide
// files (failures of those writes are ignored). Returns the bridge folder, or
// "ブリッジフォルダ作成失敗 (<sub-folder>): <system error>" at the first
// sub-folder that cannot be made; nothing after it is touched.
Result<std::string> ensure_bridge_dirs(const std::string& bridge_dir);

// Writes the whole text: first into a temporary ".<name>.<unique>.tmp" beside
// the target (ignored by the outbox intake), then renamed over the final name,
// so readers never see half a file and a link planted at the final name is
// replaced rather than followed. The temporary file never outlives the call;
// leftovers of earlier writes that never finished are removed.
// Error: the system's I/O error text.
Status write_text_file(std::filesystem::path path, std::string text);

// Page command body: ensures the folders, then opens the file manager on the
// bridge folder.
Task<Status> open_bridge_folder(SharedStatePtr state);

// Bridge files whose move to sent/ or rejected/ failed, remembered (path, size,
// modification time) for the life of the process. A remembered file must not
// be taken in again while it is unchanged; a new file at the same path (other
// size or time) is not remembered.
// Returns true when the file was not remembered before.
bool record_failed_bridge_move(const std::filesystem::path& path);
bool is_failed_bridge_move(const std::filesystem::path& path);

}  // namespace mokuren
