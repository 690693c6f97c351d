#include "platform/standard_streams.h"

#include <csignal>

namespace mokuren {

void prepare_message_streams() {
  // Writing to a closed pipe would otherwise raise SIGPIPE and kill the process.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace mokuren
