// Tool families not written yet register nothing. A family's own file defines its
// register_tools; remove its stand-in here in the same change.
#include "vexil_mcp/tools/registry.hpp"

namespace vexil_mcp::tools {


}  // namespace vexil_mcp::tools
