#include "platform/mcp/session.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace platform::mcp {
namespace {

// Client texts that end up in error messages (and so on a terminal) are cut short and keep only
// printable ASCII.
std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += fmt::format("\\x{:02x}", byte);
    }
  }
  return out;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

ErrorObject error(std::int32_t code, std::string message) { return ErrorObject{code, std::move(message), std::nullopt}; }

// The bytes encode_result writes for a text result, without copying the text into a value first.
std::string encode_call_result(const Json& id, const std::string& text) {
  json::TextWriter writer(false);
  writer.begin_object();
  writer.key("jsonrpc");
  writer.string("2.0");
  writer.key("id");
  writer.value(id);
  writer.key("result");
  writer.begin_object();
  writer.key("content");
  writer.begin_array();
  writer.item();
  writer.begin_object();
  writer.key("type");
  writer.string("text");
  writer.key("text");
  writer.string(text);
  writer.end_object();
  writer.end_array();
  writer.key("isError");
  writer.boolean(false);
  writer.end_object();
  writer.end_object();
  return writer.take();
}

}  // namespace

struct Session::Impl {
  Impl(const Handler& h, Executor e) : handler(h), executor(std::move(e)) {}

  const Handler& handler;
  Executor executor;
  std::atomic<Phase> phase{Phase::awaiting_initialize};
  mutable std::mutex mutex;                // guards failure and tools_result
  std::optional<InitializeError> failure;  // set once, with phase failed
  std::string tools_result;                // the tools/list result as JSON text, built once

  std::size_t request(const std::shared_ptr<const json::Document>& document, const std::string& method,
                      const Json* params, const Sink& sink, RequestContext context);
  void initialize(const Json& id, const Json* params, const Sink& sink);
  void list_tools(const Json& id, const Sink& sink);
  void call_tool(const std::shared_ptr<const json::Document>& document, const Json* params, const Sink& sink,
                 RequestContext context);
};

Session::Session(const Handler& handler, Executor executor)
    : m_impl(std::make_unique<Impl>(handler, std::move(executor))) {}

Session::~Session() = default;

Session::Phase Session::phase() const noexcept { return m_impl->phase.load(); }

std::optional<InitializeError> Session::failure() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->failure;
}

void Session::refuse_oversized(std::size_t limit, const Sink& sink) const {
  sink(encode_error(nullptr, error(code::invalid_request,
                                   fmt::format("Invalid Request: message larger than {} bytes", limit))));
}

std::size_t Session::handle(std::string_view text, const Sink& sink, RequestContext context) {
  if (m_impl->phase.load() == Phase::failed || is_blank(text)) {
    return 0;
  }
  std::shared_ptr<json::Document> document;
  try {
    document = std::make_shared<json::Document>(json::Document::parse(text));
  } catch (const std::exception& e) {
    // The reader's description may quote the input: keep it short.
    std::string detail = e.what();
    if (detail.size() > 200) {
      detail.resize(200);
      detail += "...";
    }
    sink(encode_error(nullptr, error(code::parse_error, "Parse error: " + detail)));
    return 1;
  }
  const Json& message = document->root();
  if (message.is_array()) {
    sink(encode_error(nullptr, error(code::invalid_request, "Invalid Request: batches are not supported")));
    return 1;
  }
  if (!message.is_object()) {
    sink(encode_error(nullptr, error(code::invalid_request, "Invalid Request: a message must be a JSON object")));
    return 1;
  }

  const Json* id = member(message, "id");
  const bool usable_id = id != nullptr && (id->is_string() || id->is_number());
  const Json reply_id = usable_id ? *id : Json(nullptr);
  const auto invalid = [&](std::string_view why) -> std::size_t {
    sink(encode_error(reply_id, error(code::invalid_request, fmt::format("Invalid Request: {}", why))));
    return 1;
  };

  const Json* version = member(message, "jsonrpc");
  if (version == nullptr || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    return invalid("\"jsonrpc\" must be \"2.0\"");
  }
  const Json* method = member(message, "method");
  if (method == nullptr) {
    if (id != nullptr && (message.contains("result") || message.contains("error"))) {
      return 0;  // a response: this server sends no requests, so there is nothing to match it with
    }
    return invalid("a message needs a \"method\"");
  }
  if (!method->is_string()) {
    return invalid("\"method\" must be a string");
  }
  const Json* params = member(message, "params");
  if (id == nullptr) {
    // Notifications are never answered. `initialized` needs no action: requests are served as
    // soon as initialize has been answered; cancellations are ignored (calls cannot be stopped).
    return 0;
  }
  if (params != nullptr && !params->is_object() && !params->is_array()) {
    return invalid("\"params\" must be an object or an array");
  }
  if (!usable_id) {
    return invalid("\"id\" must be a string or a number");
  }
  context.id = *id;
  return m_impl->request(document, method->get_ref<const std::string&>(), params, sink, std::move(context));
}

std::size_t Session::Impl::request(const std::shared_ptr<const json::Document>& document, const std::string& method,
                                   const Json* params, const Sink& sink, RequestContext context) {
  const Json& id = context.id;
  if (phase.load() == Phase::awaiting_initialize) {
    if (method == "initialize") {
      initialize(id, params, sink);
    } else if (method == "ping") {
      sink(encode_result(id, Json::object()));
    } else {
      sink(encode_error(id, error(code::invalid_request, "Invalid Request: expected initialize request")));
      {
        std::lock_guard lock(mutex);
        failure.emplace(InitializeError::Kind::expected_initialize_request, printable(method, 64));
      }
      phase.store(Phase::failed);
    }
    return 1;
  }
  if (method == "ping") {
    sink(encode_result(id, Json::object()));
  } else if (method == "tools/list") {
    list_tools(id, sink);
  } else if (method == "tools/call") {
    call_tool(document, params, sink, std::move(context));
  } else if (method == "initialize") {
    sink(encode_error(id, error(code::invalid_request, "Invalid Request: already initialized")));
  } else {
    sink(encode_error(id, error(code::method_not_found, "Method not found")));
  }
  return 1;
}

void Session::Impl::initialize(const Json& id, const Json* params, const Sink& sink) {
  if (params == nullptr || !params->is_object()) {
    sink(encode_error(id, error(code::invalid_params, "Invalid params: initialize needs an object")));
    return;
  }
  const Json* version = member(*params, "protocolVersion");
  if (version == nullptr || !version->is_string()) {
    sink(encode_error(id, error(code::invalid_params, "Invalid params: missing field `protocolVersion`")));
    return;
  }
  // The answer names this server's revision whatever the client asked for; a client that cannot
  // speak it disconnects, as the protocol's version negotiation foresees.
  const ServerInfo info = handler.server_info();
  Json result = Json::object();
  result["protocolVersion"] = info.protocol_version;
  result["capabilities"] = Json::object();
  if (info.tools) {
    result["capabilities"]["tools"] = Json::object();
  }
  result["serverInfo"] = Json{{"name", info.name}, {"version", info.version}};
  if (info.instructions) {
    result["instructions"] = *info.instructions;
  }
  sink(encode_result(id, std::move(result)));
  phase.store(Phase::serving);
}

void Session::Impl::list_tools(const Json& id, const Sink& sink) {
  std::string result;
  {
    std::lock_guard lock(mutex);
    if (tools_result.empty()) {
      // Written piece by piece: copying every schema into one value would cost more than the rest.
      std::unordered_map<const Json*, std::string> schema_texts;  // tools often share a schema
      std::string text = R"({"tools":[)";
      bool first = true;
      for (const Tool& tool : handler.list_tools()) {
        std::string& schema = schema_texts[tool.input_schema.get()];
        if (schema.empty()) {
          schema = tool.input_schema ? json::dump(*tool.input_schema, false) : "{}";
        }
        if (!first) {
          text += ',';
        }
        first = false;
        json::TextWriter writer(false);
        writer.begin_object();
        writer.key("name");
        writer.string(tool.name);
        writer.key("description");
        writer.string(tool.description);
        writer.key("inputSchema");
        std::string entry = writer.take();
        text += entry;
        text += schema;
        text += '}';
      }
      tools_result = text + "]}";
    }
    result = tools_result;
  }
  // The same bytes encode_result writes, without copying every schema again.
  sink(fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{}}})", json::dump(id, false), result));
}

void Session::Impl::call_tool(const std::shared_ptr<const json::Document>& document, const Json* params,
                              const Sink& sink, RequestContext context) {
  const Json& id = context.id;
  if (params == nullptr || !params->is_object()) {
    sink(encode_error(id, error(code::invalid_params, "Invalid params: tools/call needs an object")));
    return;
  }
  const Json* name = member(*params, "name");
  if (name == nullptr || !name->is_string()) {
    sink(encode_error(id, error(code::invalid_params, name == nullptr ? "Invalid params: missing field `name`"
                                                                      : "Invalid params: `name` must be a string")));
    return;
  }
  ToolCall call{name->get_ref<const std::string&>(), member(*params, "arguments"), document};
  auto task = [this, sink, call = std::move(call), context = std::move(context)]() {
    ToolResult result = [&]() -> ToolResult {
      try {
        return handler.call_tool(call, context);
      } catch (const std::exception& e) {
        return error(code::internal_error, e.what());
      } catch (...) {
        return error(code::internal_error, "unknown error");
      }
    }();
    sink(result.is_error() ? encode_error(context.id, result.error()) : encode_call_result(context.id, result.text()));
  };
  try {
    executor(std::move(task));
  } catch (const std::exception& e) {
    sink(encode_error(id, error(code::internal_error, e.what())));
  }
}

}  // namespace platform::mcp
