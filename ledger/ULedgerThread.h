#pragma once

#include "ULedger.h"

#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// A ledger on a thread of its own, for a window: a slow or silent server never
// holds the window up. While a call runs there, the caller's thread goes on
// painting and running timers but takes no input.
class TLedgerThread
{
public:
    TLedgerThread();
    ~TLedgerThread();
    TLedgerThread(const TLedgerThread&) = delete;
    TLedgerThread& operator=(const TLedgerThread&) = delete;

    // call(ledger), run on the ledger's thread; what it returned.
    template <class TCall> auto run(TCall call) -> decltype(call(std::declval<TLedger&>()))
    {
        std::optional<decltype(call(std::declval<TLedger&>()))> result;
        runThere([&] { result.emplace(call(*FLedger)); });
        return std::move(*result);
    }

private:
    void runThere(const std::function<void()>& work);

    QThread FThread;
    std::unique_ptr<QObject> FContext; // lives on FThread
    std::unique_ptr<TLedger> FLedger;  // made, used and destroyed on FThread
};
