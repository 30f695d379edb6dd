#include "platform/ui/postcall.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace {

// Held while a call is queued; the call takes it before it runs. A post
// that is still queueing holds up the call for as long as that takes.
std::mutex g_handOverLock;

}  // namespace

bool PostCall(QObject* target, std::function<void()> fn)
{
    if (target == nullptr || !fn)
        return false;
    std::lock_guard<std::mutex> g(g_handOverLock);
    return QMetaObject::invokeMethod(
        target,
        [fn = std::move(fn)] {
            { std::lock_guard<std::mutex> taken(g_handOverLock); }
            fn();
        },
        Qt::QueuedConnection);
}
