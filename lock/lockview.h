#pragma once

#include <QString>

class LockConnection;

// The part of the main view that the lock link works with. The link keeps no
// state of its own: the connection, the hand-entered port and the status all
// belong to the view. Called from the UI thread and from worker threads alike,
// so implementations make manualPort() and setStatusText() safe from any thread.
class LockView
{
public:
    virtual LockConnection &ser() = 0;
    virtual QString manualPort() const = 0;
    virtual void setStatusText(const QString &text) = 0;

protected:
    ~LockView() = default;
};
