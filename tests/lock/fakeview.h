#pragma once
// A main view without a window: what the lock link needs of one, and a record
// of what it did with it.

#include "lockconnection.h"
#include "lockview.h"
#include "portlist.h"


#include <atomic>
#include <mutex>

class FakeView : public LockView
{
public:
    LockConnection connection;
    QString port;            // the hand-entered port
    QList<ListedPort> ports; // what listing the ports yields
    mutable std::atomic_int listings = 0;

    LockConnection &ser() override { return connection; }
    QString manualPort() const override { return port; }
    // Discovery's port list: `ports`, counted.
    PortLister lister()
    {
        return [this] {
            ++listings;
            return ports;
        };
    }
    void setStatusText(const QString &text) override
    {
        std::lock_guard lock(m_mutex);
        m_status = text;
    }
    QString status() const
    {
        std::lock_guard lock(m_mutex);
        return m_status;
    }

private:
    mutable std::mutex m_mutex;
    QString m_status;
};
