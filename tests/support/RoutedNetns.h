#pragma once

#include <memory>
#include <string>

#include "Netns.h"

namespace testing_support {

// Three fresh network namespaces in a row, local -- router -- far, each link a veth pair with a /24 of its own from
// 198.18.0.0/15. The router forwards between them and answers with ICMP errors at once (no rate limit, and an
// address on the far link that does not answer ARP is given up after one try). local and far each route the
// other's subnet through the router. Removed with everything in them on destruction.
class RoutedNetns {
public:
    RoutedNetns();
    ~RoutedNetns();
    RoutedNetns(const RoutedNetns&) = delete;
    RoutedNetns& operator=(const RoutedNetns&) = delete;

    const Netns::End& local() const { return near_->local(); }
    const Netns::End& routerNear() const { return near_->peer(); }  // the local side's gateway
    const Netns::End& routerFar() const { return routerFar_; }
    const Netns::End& far() const { return far_->peer(); }

    Netns& nearPair() { return *near_; }
    Netns& farPair() { return *far_; }

private:
    void check(const ProcessResult& result, const std::string& step) const;
    void awaitCarrier(const Netns::End& end) const;

    std::unique_ptr<Netns> near_;
    std::unique_ptr<Netns> far_;
    Netns::End routerFar_;
};

}  // namespace testing_support
