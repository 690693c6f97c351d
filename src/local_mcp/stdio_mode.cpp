#include <iostream>

#include "app/entry.h"

namespace mokuren {

int run_stdio_mcp_server() {
  std::cerr << "もくれんAI専ブラ: --mcp-stdio モードはこの版ではまだ使えません。\n";
  return 2;
}

}  // namespace mokuren
