// Build-time generator: writes a C++ source holding files as a table of
// EmbeddedFile records, each with the base64 SHA-256 of its bytes.
// Usage: mokuren_embed OUT.cpp FUNCTION KEY=PATH...
// The generated FUNCTION() returns std::span<const mokuren::EmbeddedFile>.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

static std::string base64_sha256(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char out[64] = {};
  int n = EVP_EncodeBlock(out, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: mokuren_embed OUT.cpp FUNCTION KEY=PATH...\n";
    return 2;
  }
  std::ostringstream src;
  src << "// Generated at build time. Do not edit.\n#include \"core/embedded.h\"\n\nnamespace {\n";
  std::vector<std::string> entries;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::cerr << "mokuren_embed: expected KEY=PATH, got " << arg << "\n";
      return 2;
    }
    std::string key = arg.substr(0, eq), path = arg.substr(eq + 1);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "mokuren_embed: cannot read " << path << "\n";
      return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string var = "file_" + std::to_string(i);
    src << "alignas(16) const unsigned char " << var << "[] = {";
    for (size_t j = 0; j < data.size(); ++j) {
      if (j % 24 == 0) src << "\n";
      src << static_cast<unsigned>(static_cast<unsigned char>(data[j])) << ",";
    }
    src << "0};\n";
    std::string key_literal;
    for (char c : key) {
      if (c == '"' || c == '\\') key_literal += '\\';
      key_literal += c;
    }
    entries.push_back("{\"" + key_literal + "\", std::string_view(reinterpret_cast<const char*>(" + var + "), " +
                      std::to_string(data.size()) + "), \"" + base64_sha256(data) + "\"}");
  }
  src << "const mokuren::EmbeddedFile table[] = {\n";
  for (auto& e : entries) src << "  " << e << ",\n";
  if (entries.empty()) src << "  {\"\", \"\", \"\"},\n";
  src << "};\n}  // namespace\n\nnamespace mokuren {\nstd::span<const EmbeddedFile> " << argv[2]
      << "() { return std::span<const EmbeddedFile>(table, " << entries.size() << "); }\n}  // namespace mokuren\n";

  std::string out_path = argv[1], tmp = out_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << src.str();
    if (!out) return 1;
  }
  return std::rename(tmp.c_str(), out_path.c_str()) == 0 ? 0 : 1;
}
