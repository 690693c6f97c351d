#pragma once
// Standard input and output used as a message channel (the stdio MCP mode).
// Linux backend: linux/standard_streams_posix.cpp.

namespace mokuren {

// Bytes pass both ways unchanged, and an output whose reader has gone away
// makes writes fail instead of ending the process.
void prepare_message_streams();

}  // namespace mokuren
