// Runs a function later on the thread of a Qt object, from any thread.
//
// QMetaObject::invokeMethod with a functor and a queued connection does the
// same, but its hand-over goes through Qt's posted-event lock, which the
// thread sanitizer cannot see (Qt is not built with it): the functor's copy
// made on the posting thread and freed on the receiving thread looks like a
// race. PostCall hands the call over under a lock of ours as well, so that
// what the posting thread wrote before the post, the functor's copy
// included, is seen as written before the call runs and is freed.
#pragma once

#include <functional>

class QObject;

// Queues fn for target's thread; it runs from that thread's event loop. When
// target is destroyed first, fn is dropped unrun. Returns false (fn dropped)
// without a target.
bool PostCall(QObject* target, std::function<void()> fn);
