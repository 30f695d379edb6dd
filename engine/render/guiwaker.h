// Wakes the GUI thread from another thread without handing it an object:
// Wake() only writes to an eventfd that a socket notifier of the GUI thread
// watches, and the GUI thread then runs the callback. What the callback reads
// is handed over by the caller under its own locks or atomics, which the
// thread sanitizer sees (it cannot see Qt's posted-event lock).
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class CGuiWaker : public QObject {
public:
    // Created on the GUI thread; fn runs there, once per burst of wakes.
    explicit CGuiWaker(std::function<void()> fn);
    ~CGuiWaker() override;
    CGuiWaker(const CGuiWaker&) = delete;
    CGuiWaker& operator=(const CGuiWaker&) = delete;

    // Any thread.
    void Wake();

private:
    void OnReadable();

    const std::function<void()> m_fn;
    int m_fd = -1;  // set once in the constructor
    std::unique_ptr<QSocketNotifier> m_notifier;
};
