// The router clients against scripted peers on loopback: a NAT-PMP responder, an SSDP
// responder and an HTTP device that answers descriptions and SOAP actions.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>

#include "network/natpmp.h"
#include "network/router_client.h"
#include "network/upnp.h"

namespace veltra::network {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Peers bind here with port 0, so the system hands each one a free port and the tests learn it
// from port().
const Ipv4 kLoopback = asio::ip::make_address_v4("127.0.0.1");

// Answers each datagram with what `reply` makes of it (nothing for an empty answer).
class UdpPeer {
  public:
    // The socket is bound before the constructor returns, so a datagram sent straight away waits
    // in its queue even if the thread has not reached its first receive.
    explicit UdpPeer(std::function<std::string(const std::string&)> reply)
        : m_socket(m_io, udp::endpoint(kLoopback, 0)), m_reply(std::move(reply)) {
        // Started in the body and not in the initializer list: serve() uses members declared after
        // the socket, and by now all of them are initialized.
        m_thread = std::thread([this] { serve(); });
    }
    // serve() blocks in receive_from, so the destructor raises the flag and then sends the socket
    // one byte to wake it. In the other order the loop could read the byte, see no flag and block
    // again, and join() would never return.
    ~UdpPeer() {
        m_stop = true;
        boost::system::error_code ignored;
        m_socket.send_to(asio::buffer("x", 1), m_socket.local_endpoint(), 0, ignored);
        m_thread.join();
    }
    std::uint16_t port() const { return m_socket.local_endpoint().port(); }
    std::vector<std::string> received() const {
        // Returns a copy made under the lock, since the peer's thread may be appending at the same
        // moment.
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    // What it received, once it has read every datagram sent to it before this call: a probe
    // from a socket of its own, sent now, is read after them.
    std::vector<std::string> received_once_read() {
        // Bound to loopback explicitly, so that local_endpoint() is the very address serve() sees
        // as the sender. An unspecified address would never compare equal.
        udp::socket probe(m_io, udp::endpoint(kLoopback, 0));
        {
            // The endpoint has to be known before the probe is sent. Otherwise serve() could take
            // the probe for an ordinary datagram, record it and leave m_probe set until the wait
            // runs out.
            std::lock_guard lock(m_mutex);
            m_probe = probe.local_endpoint();
        }
        probe.send_to(asio::buffer("?", 1), m_socket.local_endpoint());
        std::unique_lock lock(m_mutex);
        // The predicate covers a probe that was read before the wait began. After 5 s the test is
        // marked as failed, but the call still returns what has been recorded.
        EXPECT_TRUE(m_probe_read.wait_for(lock, 5s, [&] { return !m_probe; })) << "the probe was not read";
        return m_received;
    }

  private:
    void serve() {
        std::array<char, 2048> buffer{};
        while (true) {
            udp::endpoint from;
            boost::system::error_code ec;
            const auto n = m_socket.receive_from(asio::buffer(buffer), from, 0, ec);
            // Checked after the receive, so the destructor's wake-up byte is neither recorded nor
            // answered. A socket error also ends the thread.
            if (m_stop || ec)
                return;
            // Built from the byte count because the requests contain zero bytes, which would cut a
            // C string short.
            const std::string datagram(buffer.data(), n);
            {
                std::lock_guard lock(m_mutex);
                // The probe is known by its sender and not by its content. It is left out of the
                // record and gets no answer, so the counts the tests check stay those of the
                // client.
                if (m_probe && from == *m_probe) {
                    m_probe.reset();
                    m_probe_read.notify_all();
                    continue;
                }
                // Recorded before the answer goes out, so a client that has its answer will find
                // its request in received(). For a datagram left unanswered there is no such
                // order, which is what received_once_read() is for.
                m_received.push_back(datagram);
            }
            // The callback runs on the peer's thread with the mutex released. What it captures
            // must outlive the peer and must not be touched by the test while a request may be in
            // progress.
            if (auto answer = m_reply(datagram); !answer.empty())
                m_socket.send_to(asio::buffer(answer), from, 0, ec);
        }
    }
    asio::io_context m_io;
    udp::socket m_socket;
    std::function<std::string(const std::string&)> m_reply;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_received;
    // Set by received_once_read() and cleared by serve(); empty means that no probe is on its way.
    // Guarded by m_mutex.
    std::optional<udp::endpoint> m_probe;
    std::condition_variable m_probe_read;
    // Atomic because the destructor writes it and the thread reads it without taking the mutex.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One HTTP reply per connection, made by `respond` from the request; an empty reply keeps
// the connection open without answering until the peer goes.
class HttpPeer {
  public:
    // The address can be chosen so that a test can have a device on a second loopback host, such
    // as 127.0.0.2.
    explicit HttpPeer(std::function<std::string(const std::string&)> respond, Ipv4 address = kLoopback)
        : m_acceptor(m_io, tcp::endpoint(address, 0)), m_respond(std::move(respond)) {
        m_thread = std::thread([this] { serve(); });
    }
    // Same order as in UdpPeer: flag first, then a throwaway connection that makes the blocking
    // accept return. A client that is still connected with half a request sent would hold up the
    // join until it closes.
    ~HttpPeer() {
        m_stop = true;
        boost::system::error_code ignored;
        tcp::socket poke(m_io);
        poke.connect(m_acceptor.local_endpoint(), ignored);
        m_thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

  private:
    void serve() {
        // Unanswered connections are moved here and live until serve() returns. Left in the loop
        // body, the socket would be destroyed and closed, and the client would see the connection
        // end instead of a silent device. The loop can meanwhile accept further connections.
        std::vector<tcp::socket> held;
        while (!m_stop) {
            boost::system::error_code ec;
            tcp::socket socket(m_io);
            m_acceptor.accept(socket, ec);
            if (m_stop || ec)
                return;
            std::string request;
            std::array<char, 4096> buffer{};
            // Header, then the body its Content-Length announces.
            while (true) {
                const auto n = socket.read_some(asio::buffer(buffer), ec);
                // A client that closes early ends the read, but whatever arrived is still
                // recorded, even an empty string. An empty requests() therefore means that no
                // connection was taken at all, which HostileAnswersAreRefused relies on.
                if (ec)
                    break;
                request.append(buffer.data(), n);
                const auto end = request.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                // Stays 0 when there is no such header, so a GET is complete at its blank line.
                std::size_t length = 0;
                // 16 is the length of the text searched for, and stoul stops at the line's
                // carriage return.
                if (auto at = request.find("Content-Length: "); at != std::string::npos)
                    length = std::stoul(request.substr(at + 16));
                // The 4 is the blank line's own CR LF CR LF. With the header ending at offset 200
                // and a length of 50, the request is complete at 254 bytes; until then another
                // read is needed, as TCP may deliver it in pieces.
                if (request.size() >= end + 4 + length)
                    break;
            }
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
            }
            const std::string reply = m_respond(request);
            if (reply.empty()) {
                held.push_back(std::move(socket));
                continue;
            }
            // A client may hang up before taking the whole reply, as with one over its size cap.
            // The error lands in ec and is dropped, so the thread goes on to the next connection.
            // The socket closes at the end of this pass, as the reply's header says.
            asio::write(socket, asio::buffer(reply), ec);
        }
    }
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::function<std::string(const std::string&)> m_respond;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Wraps a body as a complete reply. Despite the name it also carries other statuses: soap_fault()
// passes 500.
std::string http_ok(const std::string& body, unsigned status = 200) {
    return fmt::format(
        "HTTP/1.1 {} X\r\nContent-Type: text/xml\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        status, body.size(), body);
}

// The service sits three devices deep, so a client finds it only by descending through the nested
// device lists. The control URL goes in unchanged and may be a path or an absolute URL.
std::string description(const std::string& control_url) {
    return fmt::format(
        R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>)"
        R"(<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList><device>)"
        R"(<deviceList><device><serviceList><service>)"
        R"(<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>)"
        R"(<controlURL>{}</controlURL></service></serviceList></device></deviceList>)"
        R"(</device></deviceList></device></root>)",
        control_url);
}

// Gives only the XML body, so callers wrap it in http_ok(); soap_fault() below already returns the
// whole HTTP reply. `inner` holds the action's output elements.
std::string soap_ok(const std::string& action, const std::string& inner = "") {
    return fmt::format(
        R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">)"
        R"(<s:Body><u:{0}Response xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:1">{1})"
        R"(</u:{0}Response></s:Body></s:Envelope>)",
        action, inner);
}

// The word `refused` in the description comes back in the messages the tests expect, as in `UPnP
// error 714 (refused)`.
std::string soap_fault(int code) {
    return http_ok(
        fmt::format(R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">)"
                    R"(<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>)"
                    R"(<detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>{}</errorCode>)"
                    R"(<errorDescription>refused</errorDescription></UPnPError></detail></s:Fault>)"
                    R"(</s:Body></s:Envelope>)",
                    code),
        500);
}

// Takes the text between the first # and the next quote, so a header value ending in
// `WANIPConnection:1#DeletePortMapping"` gives DeletePortMapping. Without a # the result is empty.
std::string action_of(const std::string& request) {
    const auto at = request.find("#");
    const auto end = request.find('"', at);
    return at == std::string::npos ? "" : request.substr(at + 1, end - at - 1);
}

// --- NAT-PMP ------------------------------------------------------------------------------

NatPmpTarget target_of(const UdpPeer& peer) {
    // A first wait of 20 ms keeps the full run of four sends to about 300 ms.
    return NatPmpTarget{kLoopback, peer.port(), 20ms};
}

// Takes ints and casts, since values such as 128 or 203 do not fit a signed char. The string keeps
// embedded zeros.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

TEST(NatPmpPeerTest, SilenceGivesUpAfterFourSendsOnTheDoublingSchedule) {
    UdpPeer peer([](const std::string&) { return std::string(); });
    const auto start = std::chrono::steady_clock::now();
    auto result = natpmp_external_address(target_of(peer));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(app_error_message(result.error()),
              "Not supported on this system: the router did not answer NAT-PMP");
    EXPECT_EQ(peer.received().size(), 4u);
    // The sum is 300 ms and includes the wait after the fourth send: the client must still listen
    // for 160 ms before it gives up. The upper bound below is loose to allow for a busy machine.
    EXPECT_GE(took, 20ms + 40ms + 80ms + 160ms);
    EXPECT_LT(took, 2s);
}

TEST(NatPmpPeerTest, BadRepliesAreRefusedWithoutARetry) {
    // Each reply is the good one from the next test with a single defect: the last byte missing,
    // or one of the first two bytes changed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"11 bytes", bytes({0, 128, 0, 0, 0, 0, 0, 1, 203, 0, 113})},
        {"wrong opcode", bytes({0, 0, 0, 0, 0, 0, 0, 1, 203, 0, 113, 1})},
        {"wrong version", bytes({1, 128, 0, 0, 0, 0, 0, 1, 203, 0, 113, 1})},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        UdpPeer peer([&](const std::string&) { return reply; });
        auto result = natpmp_external_address(target_of(peer));
        ASSERT_FALSE(result);
        EXPECT_EQ(app_error_message(result.error()), "Windows reported an error: unexpected NAT-PMP reply");
        // One datagram only: silence leads to another send, but a malformed answer ends the
        // exchange at once.
        EXPECT_EQ(peer.received().size(), 1u);
    }
}

TEST(NatPmpPeerTest, ExternalAddressAndItsProblems) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    // A router's problem is not a failed call: the result holds either an address or a text. An
    // address of all zeros reads as problem 3 even though the reply's code is 0, and with a
    // nonzero code the address in the reply is ignored.
    const Case cases[] = {
        {bytes({0, 128, 0, 0, 0, 0, 0, 1, 203, 0, 113, 1}), "203.0.113.1"},
        {bytes({0, 128, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}), natpmp_result_text(3)},
        {bytes({0, 128, 0, 3, 0, 0, 0, 1, 203, 0, 113, 1}), natpmp_result_text(3)},
        {bytes({0, 128, 0, 9, 0, 0, 0, 1, 203, 0, 113, 1}), "The router reported error 9."},
    };
    for (const auto& c : cases) {
        UdpPeer peer([&](const std::string&) { return c.reply; });
        auto result = natpmp_external_address(target_of(peer));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->local, kLoopback);
        // get_if gives null when the result holds a text, so the std::get below is reached only
        // when the string is there.
        const auto* address = std::get_if<Ipv4>(&result->address_or_problem);
        EXPECT_EQ(address ? address->to_string() : std::get<std::string>(result->address_or_problem),
                  c.expected);
    }
}

TEST(NatPmpPeerTest, AnAnswerToTheSecondSendEndsTheExchange) {
    int seen = 0;
    UdpPeer peer([&](const std::string&) {
        return ++seen == 2 ? bytes({0, 128, 0, 0, 0, 0, 0, 1, 203, 0, 113, 1}) : std::string();
    });
    ASSERT_TRUE(natpmp_external_address(target_of(peer)));
    // A surplus third send might still be in the peer's queue when the call returns. Waiting for
    // the probe makes sure it would be counted.
    EXPECT_EQ(peer.received_once_read().size(), 2u);
}

TEST(NatPmpPeerTest, MappingTakesTheRoutersPortAndLifetime) {
    std::string request;
    // Remapped to external port 40000 (0x9C40) with 120 s granted.
    UdpPeer peer([&](const std::string& datagram) {
        request = datagram;
        return bytes({0, 130, 0, 0, 0, 0, 0, 1, 0x1F, 0x90, 0x9C, 0x40, 0, 0, 0, 120});
    });
    auto mapped = natpmp_map_port(target_of(peer), MappingProtocol::Tcp, 8080, 3600);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->external_port, 40000);
    EXPECT_EQ(mapped->lease, 120u);
    // 8080 is 0x1F90 and stands twice, as the port inside and the port asked for outside; 3600 is
    // 0x0E10. The string was written before the answer was sent, so it can be read here after the
    // call.
    EXPECT_EQ(request, bytes({0, 2, 0, 0, 0x1F, 0x90, 0x1F, 0x90, 0, 0, 0x0E, 0x10}));

    // A refusal by result code, and a reply to the other protocol's opcode.
    UdpPeer refusing([](const std::string&) {
        // 129 answers the UDP request, whose opcode is 1. A TCP request has opcode 2 and needs
        // 130, so the same bytes are then an unexpected reply, and their result code 2 is not
        // reported.
        return bytes({0, 129, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    });
    auto refused = natpmp_map_port(target_of(refusing), MappingProtocol::Udp, 8080, 3600);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail(), natpmp_result_text(2));
    auto wrong = natpmp_map_port(target_of(refusing), MappingProtocol::Tcp, 8080, 3600);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().detail(), "unexpected NAT-PMP reply");
}

TEST(NatPmpCodecTest, RequestsOnTheWire) {
    // A lease of 0 is sent as 1, because a zero lifetime is what the unmap request on the next
    // line uses to delete. Port 258 is 0x0102, which shows the byte order: 1, then 2.
    EXPECT_EQ(natpmp_map_request(MappingProtocol::Udp, 1, 0), (Bytes{0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(natpmp_unmap_request(MappingProtocol::Tcp, 258), (Bytes{0, 2, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0}));
}

// --- UPnP ---------------------------------------------------------------------------------

// An SSDP responder that names `location` (with {} for the device's port) and a device.
struct Igd {
    // The SSDP callback captures `this`, so an Igd has to stay where it was built. The port is put
    // into the location when a search is answered.
    explicit Igd(std::function<std::string(const std::string&)> device, std::string location = "")
        : http(std::move(device)), ssdp([this, location](const std::string&) {
              const std::string where =
                  location.empty() ? fmt::format("http://127.0.0.1:{}/desc.xml", http.port()) : location;
              return fmt::format(
                  "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                  "LOCATION: {}\r\n\r\n",
                  where);
          }) {}

    SsdpOptions options(std::function<bool(const asio::ip::address&)> on_local_subnet = {}) const {
        SsdpOptions o;
        o.on_local_subnet = std::move(on_local_subnet);
        // Sends the search straight to the scripted responder instead of the multicast group.
        o.search_to = udp::endpoint(kLoopback, ssdp.port());
        o.limit = 1500ms;
        // The 64 KB cap is what the 1 MB body in HostileAnswersAreRefused runs into.
        o.http = HttpLimits{.connect = 500ms, .read = 500ms, .max_reply = 64 * 1024};
        return o;
    }

    // Declared before ssdp and so destroyed after it: the SSDP thread, which asks http for its
    // port, has been joined by then.
    HttpPeer http;
    UdpPeer ssdp;
};

// A device whose description names `control`, and whose actions `soap` answers.
std::function<std::string(const std::string&)> device(std::function<std::string(const std::string&)> soap,
                                                      std::string control = "/ctl") {
    // Captures by value because the function outlives this call. Anything but a GET of the
    // description goes to `soap`, whose empty answer makes the action hang.
    return [soap = std::move(soap), control](const std::string& request) {
        if (request.starts_with("GET /desc.xml"))
            return http_ok(description(control));
        return soap(request);
    };
}

TEST(UpnpPeerTest, SearchSendsTheExactRequestAndFindsTheControlUrl) {
    Igd igd(device([](const std::string&) { return std::string(); }));
    auto gateway = search_upnp_gateway(igd.options());
    ASSERT_TRUE(gateway) << app_error_message(gateway.error());
    EXPECT_EQ(gateway->host.to_string(), "127.0.0.1");
    EXPECT_EQ(gateway->port, igd.http.port());
    EXPECT_EQ(gateway->control_path, "/ctl");
    ASSERT_EQ(igd.ssdp.received().size(), 1u);
    // The literal length checks the request apart from ssdp_search_request(), so a change to that
    // function shows up here even though the next comparison would still hold.
    EXPECT_EQ(igd.ssdp.received()[0].size(), 133u);
    EXPECT_EQ(igd.ssdp.received()[0], ssdp_search_request());
}

// An IGD version 2 device lists only version 2 of the IP service; its actions go by that type.
TEST(UpnpPeerTest, TheIpServiceOfEitherVersionIsUsedWithItsOwnType) {
    const auto url = parse_http_url("http://127.0.0.1:5000/desc.xml");
    ASSERT_TRUE(url);
    for (const std::string type : {"urn:schemas-upnp-org:service:WANIPConnection:1",
                                   "urn:schemas-upnp-org:service:WANIPConnection:2"}) {
        std::string xml = description("/ctl/IPConn");
        // Both types have the same length, differing only in the last digit, so type.size() covers
        // exactly the text to be replaced.
        xml.replace(xml.find("urn:schemas-upnp-org:service:WANIPConnection:1"), type.size(), type);
        const auto gateway = parse_device_description(xml, *url);
        ASSERT_TRUE(gateway) << type << ": " << app_error_message(gateway.error());
        EXPECT_EQ(gateway->service_type, type);
        EXPECT_EQ(gateway->control_path, "/ctl/IPConn");
    }
}

TEST(UpnpPeerTest, HostileAnswersAreRefused) {
    struct Case {
        std::string name;
        std::string location;  // empty: the device itself
        std::function<std::string(const std::string&)> respond;
        std::function<bool(const asio::ip::address&)> on_local_subnet = {};
    };
    // A usable device on another loopback address, which the answers from 127.0.0.1 may name.
    HttpPeer elsewhere(device([](const std::string&) { return ""; }), asio::ip::make_address_v4("127.0.0.2"));
    // The adapter subnet of a PC on 192.168.1.0/24, which loopback is not on.
    const auto home_subnet = [](const asio::ip::address& host) {
        return host.is_v4() && (host.to_v4().to_uint() >> 8) == 0xC0A801;
    };
    // Expanded, the control URL would read /lollollollol, a path like any other, so the client has
    // to refuse the document itself.
    const std::string doctype =
        R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">]>)"
        R"(<root><device><serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1)"
        R"(</serviceType><controlURL>/&lol2;</controlURL></service></serviceList></device></root>)";
    const Case cases[] = {
        {"entity expansion", "", [&](const std::string&) { return http_ok(doctype); }},
        // Over the 64 KB cap, and under the HTTP library's own default limit of 8 MB.
        {"1 MB body", "",
         [](const std::string&) { return http_ok(description("/ctl") + std::string(1024 * 1024, ' ')); }},
        {"location on another host", fmt::format("http://127.0.0.2:{}/desc.xml", elsewhere.port()),
         device([](const std::string&) { return ""; })},
        {"location off the local subnets", "", device([](const std::string&) { return ""; }), home_subnet},
        {"location by name", "http://router.example/desc.xml", device([](const std::string&) { return ""; })},
        {"control URL on another host", "",
         device([](const std::string&) { return ""; }, "http://127.0.0.9:5000/ctl")},
        {"IPv6-only control URL", "", device([](const std::string&) { return ""; }, "http://[::1]:5000/ctl")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Igd igd(c.respond, c.location);
        const auto start = std::chrono::steady_clock::now();
        auto gateway = search_upnp_gateway(igd.options(c.on_local_subnet));
        EXPECT_FALSE(gateway);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
        // The subnet check must come before the fetch, so the device may not see even a
        // connection.
        if (c.on_local_subnet) {
            EXPECT_TRUE(igd.http.requests().empty());
        }
    }
    // This device would have given a usable description, so only the client's refusal to go there
    // explains the failure, and it was never contacted.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(UpnpPeerTest, RouterErrorCodesMapToTheirKinds) {
    std::atomic<int> add_calls{0};
    std::function<std::string(const std::string&)> soap;
    // The handler is called through a reference, so each case can swap it under the same device.
    // Swap it only between client calls, when the peer's thread is not inside it.
    Igd igd(device([&](const std::string& request) { return soap(request); }));
    RouterClientOptions options{.ssdp = igd.options(), .action_limit = 1s};
    struct Case {
        std::string name;
        std::function<std::string(const std::string&)> soap;
        std::string expected;  // message, or "lease N"
    };
    const Case cases[] = {
        {"606", [](const std::string&) { return soap_fault(606); },
         "Not allowed: Your router refused the request. Check that UPnP is allowed to change port forwarding "
         "in the "
         "router's settings."},
        {"718", [](const std::string&) { return soap_fault(718); },
         "Conflict: Port 8080 is already forwarded on your router, probably to another device."},
        {"725 then lease 0",
         [&](const std::string& request) {
             // The client asks for 300 first and gets 725, then asks again with 0 and is accepted.
             // The needle includes both angle brackets, so the 0 that ends 300 does not match. In
             // the next case the second 725 is final and is reported.
             ++add_calls;
             return request.find("<NewLeaseDuration>0<") != std::string::npos
                        ? http_ok(soap_ok("AddPortMapping"))
                        : soap_fault(725);
         },
         "lease 0"},
        {"725 twice", [](const std::string&) { return soap_fault(725); },
         "Windows reported an error: The router refused the request: UPnP error 725 (refused)"},
        {"accepted", [](const std::string&) { return http_ok(soap_ok("AddPortMapping")); }, "lease 300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        soap = c.soap;
        RouterClient client(options);
        auto added = client.add_port_mapping(RouterMethod::Upnp, MappingProtocol::Tcp, 8080, "127.0.0.1", 300,
                                             "Veltra 8080");
        EXPECT_EQ(added ? fmt::format("lease {}", added->lease) : app_error_message(added.error()),
                  c.expected);
    }
    // One call with lease 300 and one with 0; no other case counts.
    EXPECT_EQ(add_calls.load(), 2);

    soap = [](const std::string& request) {
        // Any other action gets no answer, so the 714 below can only come from the delete request.
        return action_of(request) == "DeletePortMapping" ? soap_fault(714) : std::string();
    };
    RouterClient client(options);
    auto removed = client.remove_port_mapping(RouterMethod::Upnp, MappingProtocol::Udp, 8080, 8080);
    ASSERT_FALSE(removed);
    EXPECT_EQ(app_error_message(removed.error()), "Windows reported an error: UPnP error 714 (refused)");
}

TEST(UpnpPeerTest, AHungDeviceEndsWithinItsLimitAndBlocksNoOtherCaller) {
    // The description answers; every action hangs.
    Igd igd(device([](const std::string&) { return std::string(); }));
    RouterClientOptions options{.ssdp = igd.options(), .action_limit = 800ms};
    RouterClient client(options);
    // This call finds the gateway and then times out on its action, so the two calls timed below
    // start with the gateway cached.
    ASSERT_TRUE(client.add_port_mapping(RouterMethod::Upnp, MappingProtocol::Tcp, 1, "127.0.0.1", 300, "x")
                    .error()
                    .detail()
                    .size());
    const auto start = std::chrono::steady_clock::now();
    std::thread slow(
        [&] { (void)client.remove_port_mapping(RouterMethod::Upnp, MappingProtocol::Tcp, 8080, 8080); });
    // A second caller on the cached gateway does not wait for the first.
    auto other = client.remove_port_mapping(RouterMethod::Upnp, MappingProtocol::Udp, 8080, 8080);
    // Joined before the clock is read, so the bound covers both calls. Each hangs for its 800 ms
    // limit: side by side they end at about 800 ms, one after the other they would need 1600 ms
    // and miss the 1500 ms bound.
    slow.join();
    EXPECT_FALSE(other);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(UpnpPeerTest, DiscoveryReadsTheExternalAddressAndSurvivesA606) {
    std::function<std::string(const std::string&)> soap;
    Igd igd(device([&](const std::string& request) { return soap(request); }));
    RouterClient client(RouterClientOptions{.ssdp = igd.options(), .action_limit = 1s});

    soap = [](const std::string&) {
        return http_ok(
            soap_ok("GetExternalIPAddress", "<NewExternalIPAddress>203.0.113.1</NewExternalIPAddress>"));
    };
    auto found = client.discover_router();
    ASSERT_TRUE(found) << app_error_message(found.error());
    EXPECT_EQ(found->method, RouterMethod::Upnp);
    EXPECT_EQ(found->router, "127.0.0.1");
    EXPECT_EQ(found->local_ip, "127.0.0.1");
    EXPECT_EQ(found->external_ip, "203.0.113.1");

    soap = [](const std::string&) { return soap_fault(606); };
    found = client.discover_router();
    ASSERT_TRUE(found);
    // The gateway still counts as found when it refuses to tell its address; only the external
    // address stays empty.
    EXPECT_FALSE(found->external_ip);
}

TEST(RouterClientPeerTest, FallsBackToNatPmpAtTheAdaptersGateway) {
    UdpPeer natpmp([](const std::string&) { return bytes({0, 128, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0}); });
    UdpPeer silent_ssdp([](const std::string&) { return std::string(); });
    SsdpOptions ssdp;
    ssdp.search_to = udp::endpoint(kLoopback, silent_ssdp.port());
    // The fallback starts only once the search has gone unanswered, so a short limit keeps the
    // test quick.
    ssdp.limit = 200ms;
    RouterClientOptions options{.ssdp = ssdp, .natpmp_port = natpmp.port(), .natpmp_first_wait = 20ms};
    // The first adapter has a gateway but is not connected, so it has to be passed over; the
    // router reported below is the second one's.
    options.adapters = [] {
        return Result<std::vector<AdapterInfo>>(std::vector<AdapterInfo>{
            {.id = "a", .connected = false, .gateway = "203.0.113.9"},
            {.id = "b", .connected = true, .gateway = "127.0.0.1"},
        });
    };
    RouterClient client(options);
    auto found = client.discover_router();
    ASSERT_TRUE(found) << app_error_message(found.error());
    EXPECT_EQ(found->method, RouterMethod::NatPmp);
    EXPECT_EQ(found->router, "127.0.0.1");
    EXPECT_FALSE(found->external_ip);
    EXPECT_EQ(found->error, natpmp_result_text(3));

    // The NAT-PMP peer is still running, but without an adapter there is no gateway address to
    // ask, so discovery fails.
    options.adapters = [] { return Result<std::vector<AdapterInfo>>(std::vector<AdapterInfo>{}); };
    RouterClient lost(options);
    auto none = lost.discover_router();
    ASSERT_FALSE(none);
    EXPECT_EQ(app_error_message(none.error()).size(),
              std::string("Not supported on this system: ").size() + 147);
}

// The test switch's stand-in answers every call as the client does on a network where no
// router answers and no adapter has a gateway.
TEST(RouterClientPeerTest, TheAbsentRouterAnswersAsANetworkWithoutOne) {
    UdpPeer silent_ssdp([](const std::string&) { return std::string(); });
    SsdpOptions ssdp;
    ssdp.search_to = udp::endpoint(kLoopback, silent_ssdp.port());
    ssdp.limit = 200ms;
    RouterClient client(RouterClientOptions{
        .ssdp = ssdp,
        .adapters = [] { return Result<std::vector<AdapterInfo>>(std::vector<AdapterInfo>{}); },
    });
    AbsentRouter absent;
    // An unexpected success turns into a text no error has, so it shows up as a mismatch between
    // the two sides.
    const auto message = [](const auto& result) {
        return result ? std::string("(answered)") : app_error_message(result.error());
    };
    EXPECT_EQ(message(absent.discover_router()), message(client.discover_router()));
    for (const RouterMethod method : {RouterMethod::Upnp, RouterMethod::NatPmp}) {
        SCOPED_TRACE(router_method_name(method));
        EXPECT_EQ(message(absent.add_port_mapping(method, MappingProtocol::Tcp, 8080, "127.0.0.1", 60, "x")),
                  message(client.add_port_mapping(method, MappingProtocol::Tcp, 8080, "127.0.0.1", 60, "x")));
        EXPECT_EQ(message(absent.remove_port_mapping(method, MappingProtocol::Udp, 8080, 8080)),
                  message(client.remove_port_mapping(method, MappingProtocol::Udp, 8080, 8080)));
    }
}

TEST(RouterClientPeerTest, TheTestRouterSwitchOnlyInTestModeAndOnlyOff) {
    // Outside test mode the value is not looked at, so even garbage passes. In test mode unset and
    // empty mean the same, and the match is exact: other case or a trailing space is refused, not
    // ignored.
    const struct {
        bool test_mode;
        const char* given;
        bool absent;
        std::optional<std::string> refusal;
    } cases[] = {
        {false, "off", false, std::nullopt},
        {false, "garbage", false, std::nullopt},
        {true, nullptr, false, std::nullopt},
        {true, "", false, std::nullopt},
        {true, "off", true, std::nullopt},
        {true, "OFF", false, "VELTRA_TEST_ROUTER: `OFF` is not `off`"},
        {true, "off ", false, "VELTRA_TEST_ROUTER: `off ` is not `off`"},
        {true, "on", false, "VELTRA_TEST_ROUTER: `on` is not `off`"},
    };
    for (const auto& c : cases) {
        // A null value is replaced before formatting, as it cannot be printed as a string.
        SCOPED_TRACE(fmt::format("{} {}", c.test_mode, c.given ? c.given : "(unset)"));
        const auto router = test_router(c.test_mode, c.given);
        if (c.refusal) {
            ASSERT_FALSE(router);
            EXPECT_EQ(router.error(), AppError::invalid_input(*c.refusal));
            continue;
        }
        ASSERT_TRUE(router);
        // Success may hold a null pointer, which means that no AbsentRouter was asked for.
        // dynamic_cast of null gives null, so this check holds for both outcomes.
        EXPECT_EQ(dynamic_cast<AbsentRouter*>(router->get()) != nullptr, c.absent);
        EXPECT_EQ(*router == nullptr, !c.absent);
    }
}

}  // namespace
}  // namespace veltra::network
