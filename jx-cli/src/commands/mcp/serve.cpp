/*
 * Copies the command line's three settings into `HttpOverrides` and hands control to `serve_http`,
 * whose errors reach the caller unchanged.
 */
#include "commands/mcp/mcp.hpp"
#include "vexil_mcp/config.hpp"
#include "vexil_mcp/lib.hpp"

namespace jx::commands::mcp {

void serve(const cli::McpServeArgs& args) {
  vexil_mcp::config::HttpOverrides overrides;
  overrides.bind_addr = args.bind_addr;
  overrides.public_base_url = args.public_base_url;
  overrides.database_url = args.database_url;
  vexil_mcp::serve_http(overrides);
}

}  // namespace jx::commands::mcp
