// Replaced by the command-line grammar.
namespace jx::cli {}
