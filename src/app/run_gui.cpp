#include "app/entry.h"

#include <iostream>

namespace mokuren {

int run_gui() {
  std::cerr << "window mode not built yet\n";
  return 1;
}

}  // namespace mokuren
