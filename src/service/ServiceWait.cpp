/*
 * Counts the live ServiceWait objects in one shared depth; the observer hears only the steps from
 * 0 to 1 and back.
 */
#include "ServiceWait.h"

namespace PublicFunc {
namespace {
WaitObserver g_observer;
int g_depth = 0;
} // namespace

void SetWaitObserver(WaitObserver observer) { g_observer = std::move(observer); }

ServiceWait::ServiceWait()
{
    if (g_depth++ == 0 && g_observer)
        g_observer(true);
}

ServiceWait::~ServiceWait()
{
    if (--g_depth == 0 && g_observer)
        g_observer(false);
}

} // namespace PublicFunc
