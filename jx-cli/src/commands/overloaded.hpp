// One visitor out of several lambdas, for dispatching a command group's variant.
#pragma once

namespace jx::commands {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace jx::commands
