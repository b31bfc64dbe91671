// Node builders shared by the files that define TQELExpressionParser
// (expression_parser*.cpp).
#pragma once

#include <memory>
#include <utility>

#include "engine/sql/expression_node.h"

namespace qel::parser_internal {

using Ptr = TQELExprNode::Ptr;

// std::make_unique under a shorter name, so every node is created the same way.
template <typename T, typename... Args>
std::unique_ptr<T> Make(Args&&... args) {
  return std::make_unique<T>(std::forward<Args>(args)...);
}

// Adds the one child and returns the node.
inline Ptr Unary(std::unique_ptr<TQELExprNode> node, Ptr child) {
  node->AddChild(std::move(child));
  return node;
}

// Left is added before right, so child order is operand order.
inline Ptr Binary(std::unique_ptr<TQELExprNode> node, Ptr left, Ptr right) {
  node->AddChild(std::move(left));
  node->AddChild(std::move(right));
  return node;
}

}  // namespace qel::parser_internal
