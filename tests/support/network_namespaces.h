#pragma once

// Network namespaces made by a test and deleted with it: a "router" joined to a "client" by
// a veth pair (10.231.0.1/24 and 10.231.0.2/24, the client's default route through the
// router), and on the router's external side 203.0.113.1/24, joined by a second veth pair
// to an "internet" namespace at 203.0.113.2. Names carry the test process's id, so
// parallel runs never meet; nothing here reaches outside them.

#include <sys/types.h>

#include <memory>
#include <string>

namespace veltra::test {

inline constexpr const char* kRouterLanAddress = "10.231.0.1";
inline constexpr const char* kClientAddress = "10.231.0.2";
inline constexpr const char* kRouterExternalAddress = "203.0.113.1";
inline constexpr const char* kInternetAddress = "203.0.113.2";

class RouterNamespaces {
  public:
    // Nothing, with the reason in `why_not`, when this process may not make namespaces.
    static std::unique_ptr<RouterNamespaces> create(std::string& why_not);
    ~RouterNamespaces();
    RouterNamespaces(const RouterNamespaces&) = delete;
    RouterNamespaces& operator=(const RouterNamespaces&) = delete;

    const std::string& router() const { return m_router; }
    const std::string& client() const { return m_client; }
    const std::string& internet() const { return m_internet; }

    // Runs a shell command inside namespace `name`; its exit status, its output in `output`.
    int run_in(const std::string& name, const std::string& command, std::string* output = nullptr) const;

  private:
    RouterNamespaces(std::string router, std::string client, std::string internet)
        : m_router(std::move(router)), m_client(std::move(client)), m_internet(std::move(internet)) {}
    std::string m_router;
    std::string m_client;
    std::string m_internet;
};

// Moves the calling thread into a namespace until the end of the scope. Sockets the thread
// makes meanwhile, and the processes and threads it starts, belong to that namespace.
class EnterNamespace {
  public:
    explicit EnterNamespace(const std::string& name);
    ~EnterNamespace();
    EnterNamespace(const EnterNamespace&) = delete;
    EnterNamespace& operator=(const EnterNamespace&) = delete;
    bool entered() const { return m_entered; }

  private:
    int m_home = -1;
    bool m_entered = false;
};

}  // namespace veltra::test
