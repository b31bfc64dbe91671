/*
 * Holds the application's installed prompts object in one atomic pointer, which InstallPrompts
 * replaces and InstalledPrompts reads.
 */
#include "engine/api/qel_prompts.h"

#include <atomic>

namespace qel {

namespace {
std::atomic<TQELPrompts*> g_prompts{nullptr};
}  // namespace

TQELPrompts* InstalledPrompts() { return g_prompts.load(); }

void InstallPrompts(TQELPrompts* prompts) { g_prompts.store(prompts); }

}  // namespace qel
