// Parsing value expressions nested level by level: string functions, CAST of
// concatenated text, concatenation and arithmetic in parentheses. Each node
// is parsed once, so the time grows with the depth, not twice per level.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "engine/sql/expression_parser.h"
#include "engine/sql/sql_lexer.h"

namespace {

// Applies `wrap` to `start` `depth` times, so each call adds one outer level; for example, depth 2
// with "s" and the UPPER wrapper gives "UPPER(UPPER(s))". A depth of zero or less returns `start`
// unchanged.
std::string Nested(int depth, const std::string& start,
                   const std::function<std::string(const std::string&)>& wrap) {
  std::string text = start;
  for (int i = 0; i < depth; ++i) text = wrap(text);
  return text;
}

// Each iteration builds a fresh lexer and parser on the same text, so lexing is timed along with
// parsing. `GetNextCommand` is called on the lexer before the parser is built over it.
void Parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    qel::TQELLexer lexer(text, true, nullptr);
    lexer.GetNextCommand();
    qel::TQELExpressionParser parser(lexer, qel::TQELParseOptions{});
    // DoNotOptimize keeps the parse result alive so the work cannot be dropped as unused.
    benchmark::DoNotOptimize(parser.ParseValueExpression());
  }
  // The nesting depth is recorded as N so that Complexity() fits time against depth.
  state.SetComplexityN(state.range(0));
}

void BM_NestedUpper(benchmark::State& state) {
  Parse(state, Nested(static_cast<int>(state.range(0)), "s",
                      [](const std::string& e) { return "UPPER(" + e + ")"; }));
}
// Complexity() with no argument lets the library choose the best-fitting order from the four
// depths.
BENCHMARK(BM_NestedUpper)->Arg(15)->Arg(30)->Arg(60)->Arg(120)->Complexity();

void BM_NestedSubstringTrim(benchmark::State& state) {
  Parse(state, Nested(static_cast<int>(state.range(0)), "s", [](const std::string& e) {
          return "SUBSTRING(LTRIM(" + e + ") FROM 1)";
        }));
}
BENCHMARK(BM_NestedSubstringTrim)->Arg(15)->Arg(30)->Arg(60)->Complexity();

void BM_NestedCastOfText(benchmark::State& state) {
  Parse(state, Nested(static_cast<int>(state.range(0)), "s", [](const std::string& e) {
          return "CAST(" + e + " || 'a' AS VARCHAR(200))";
        }));
}
BENCHMARK(BM_NestedCastOfText)->Arg(15)->Arg(30)->Arg(60)->Complexity();

void BM_NestedConcatenation(benchmark::State& state) {
  // The start is the SQL empty string '', and each level concatenates 'a' onto it.
  Parse(state, Nested(static_cast<int>(state.range(0)), "''",
                      [](const std::string& e) { return "(" + e + " || 'a')"; }));
}
BENCHMARK(BM_NestedConcatenation)->Arg(15)->Arg(30)->Arg(60)->Arg(120)->Complexity();

void BM_NestedArithmetic(benchmark::State& state) {
  Parse(state, Nested(static_cast<int>(state.range(0)), "1",
                      [](const std::string& e) { return "(" + e + " + 1)"; }));
}
BENCHMARK(BM_NestedArithmetic)->Arg(15)->Arg(30)->Arg(60)->Arg(120)->Complexity();

}  // namespace

BENCHMARK_MAIN();
