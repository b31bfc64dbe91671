// Whether the engine checks its own invariants as it runs.
//
// On in builds without NDEBUG (the Debug build of the sanitizer preset) and
// wherever QEL_DEBUG_CHECKS is defined (the sanitizer builds, whatever their
// build type); off in the optimised build. A check that fails raises an
// EQELException at the operation that broke the invariant, rather than at
// some later one that trips over it. Checks that guard against misuse by
// callers (releasing a page twice, say) stay on in every build.
#pragma once

namespace qel {

#if !defined(NDEBUG) || defined(QEL_DEBUG_CHECKS)
inline constexpr bool kDebugChecks = true;
#else
inline constexpr bool kDebugChecks = false;
#endif

}  // namespace qel
