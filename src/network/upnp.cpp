/*
 * Finds the router's port-mapping service and calls actions on it, blocking the calling thread
 * throughout. A search sends one request and takes the answers in turn: the location is parsed,
 * its description fetched over HTTP, and the WAN service in it turned into a gateway. That gateway
 * carries what a later action needs, so nothing is remembered here between calls. Actions post a
 * SOAP envelope through the same HTTP exchange and read named values or an error code from the
 * reply. Exchanges take an absolute deadline, so successive steps draw on one budget.
 */
#include "network/upnp.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <pugixml.hpp>

#include "base/log.h"
#include "base/text.h"
#include "network/timed_receive.h"

namespace veltra::network {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

auto logger() {
    return log::get("veltra_lib::network::ports");
}

constexpr std::size_t kSsdpAnswerLimit = 1500;
// IGD version 2 devices offer the IP connection service in version 2 only; it keeps every
// version 1 action, and the actions are named after the service type found.
constexpr std::string_view kWanIp = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr std::string_view kWanIp2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
constexpr std::string_view kWanPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// The time left in whole milliseconds, never negative. The cast drops fractions, so with 0.7 ms
// left the answer is 0 and the budget counts as spent; `receive_within` then returns nothing
// without starting a receive.
milliseconds left_until(SteadyDeadline deadline) {
    return std::max(milliseconds::zero(), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// A reply with an error status is still a reply, not a failure of the exchange: the body of a
// refused SOAP action holds the error code, so the caller needs both parts.
struct HttpReply {
    unsigned status = 0;
    std::string body;
};

// One request over a fresh connection; each step is bounded by its own limit and by the
// deadline, and the reply (header and body) by `limits.max_reply`.
Result<HttpReply> http_exchange(const HttpUrl& url, http::verb verb, std::string body,
                                std::vector<std::pair<std::string, std::string>> headers,
                                const HttpLimits& limits, SteadyDeadline deadline) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    http::request<http::string_body> request(verb, url.target, 11);
    // An IPv6 address needs brackets so that its own colons are not read as the start of the port:
    // ::1 with port 5000 becomes [::1]:5000.
    request.set(http::field::host, url.host.is_v6() ? fmt::format("[{}]:{}", url.host.to_string(), url.port)
                                                    : fmt::format("{}:{}", url.host.to_string(), url.port));
    request.set(http::field::connection, "close");
    for (auto& [name, value] : headers)
        request.set(name, value);
    // Only a POST carries the body; for a GET the `body` argument is ignored. prepare_payload()
    // has to follow the assignment, as it derives Content-Length from the body.
    if (verb == http::verb::post) {
        request.body() = std::move(body);
        request.prepare_payload();
    }
    http::response_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(limits.max_reply);
    // Room for the largest header and the largest body together. The buffer does not grow past
    // this size; the read fails instead, as it does when one of the parser's limits is passed.
    beast::flat_buffer buffer(limits.max_reply + 16 * 1024);

    // With 1500 ms left, the default connect limit of 2000 ms shrinks to 1500; with nothing left,
    // a step is already due when it starts.
    auto limit = [&](milliseconds step) { return std::min(step, left_until(deadline)); };
    // Starts out as a failure and is replaced by the step that fails or by the end of the read, so
    // success is possible only after a complete reply.
    boost::system::error_code result = asio::error::timed_out;
    std::string_view stage = "connect";
    stream.expires_after(limit(limits.connect));
    stream.async_connect(tcp::endpoint(url.host, url.port), [&](boost::system::error_code ec) {
        if (ec)
            return void(result = ec);
        stage = "send";
        // Set once for sending and reading together: the read below starts no new limit, so a
        // router slow to take the request has less time left for its reply.
        stream.expires_after(limit(limits.read));
        http::async_write(stream, request, [&](boost::system::error_code ec, std::size_t) {
            if (ec)
                return void(result = ec);
            stage = "read";
            http::async_read(stream, buffer, parser,
                             [&](boost::system::error_code ec, std::size_t) { result = ec; });
        });
    });
    // The handlers run inside this call, which returns when the chain has ended, so their
    // references to the locals above stay valid.
    io.run();
    if (result)
        return fail(
            AppError::os(fmt::format("HTTP {} to {} failed: {}", stage, url.host.to_string(),
                                     result == beast::error::timeout ? "timed out" : result.message())));
    return HttpReply{parser.get().result_int(), std::move(parser.get().body())};
}

// Cuts the namespace prefix, which each sender may choose for itself: `s:Envelope` and
// `soap:Envelope` both give `Envelope`. The result points into the given name and is valid only as
// long as that is.
std::string_view local_name(const char* name) {
    std::string_view text(name);
    const auto colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// The first child element with that local name, in document order. A missing child is a null node,
// and a null parent has no children, so calls can be nested without checks and one test at the end
// is enough.
pugi::xml_node child_named(pugi::xml_node parent, std::string_view name) {
    for (auto child : parent.children())
        if (child.type() == pugi::node_element && local_name(child.name()) == name)
            return child;
    return {};
}

// Parses with the doctype kept as a node so that any DTD can be refused; pugixml never
// expands entities of its own.
Result<pugi::xml_document> parse_xml(std::string_view text) {
    pugi::xml_document document;
    // load_buffer() works on its own copy of the text, so the document does not depend on the
    // caller's reply staying alive.
    const auto parsed =
        document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype);
    if (!parsed)
        return fail(AppError::data_format(
            fmt::format("the router sent XML that does not parse: {}", parsed.description())));
    // A doctype can stand only at the top level, so the document's own children are the only place
    // to look.
    for (auto node : document.children())
        if (node.type() == pugi::node_doctype)
            return fail(AppError::data_format("the router sent XML with a document type declaration"));
    return document;
}

// Compares the addresses alone; ports may differ. An IPv4 address and its IPv4-mapped IPv6 form
// count as different hosts.
bool same_host(const asio::ip::address& a, const asio::ip::address& b) {
    return a == b;
}

// For text between tags, where an apostrophe may stand as it is. Each character is looked at once,
// so the ampersands that the escapes bring in are not escaped again.
std::string xml_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

UpnpFailure general(std::string text) {
    return {UpnpFailure::Kind::General, std::move(text)};
}

}  // namespace

Result<HttpUrl> parse_http_url(std::string_view text) {
    constexpr std::string_view scheme = "http://";
    if (text.size() < scheme.size() || !equals_ignoring_ascii_case(text.substr(0, scheme.size()), scheme))
        return fail(AppError::data_format(fmt::format("not an http URL: {}", text)));
    std::string_view rest = text.substr(scheme.size());
    const auto slash = rest.find('/');
    // Without a slash, substr(0, npos) takes the whole rest as the authority, and the target
    // becomes a single slash.
    std::string_view authority = rest.substr(0, slash);
    HttpUrl url;
    url.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    std::string_view host = authority;
    std::string_view port;
    // Brackets are tried first because an IPv6 literal has colons of its own. For `[::1]:8080` the
    // host is `::1` and the port text begins two past the bracket. An unbracketed `::1` is cut at
    // its first colon, which leaves an empty host that is refused below.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return fail(AppError::data_format(fmt::format("bad host in URL: {}", text)));
        host = authority.substr(1, close - 1);
        if (authority.size() > close + 1) {
            if (authority[close + 1] != ':')
                return fail(AppError::data_format(fmt::format("bad host in URL: {}", text)));
            port = authority.substr(close + 2);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    boost::system::error_code ec;
    url.host = asio::ip::make_address(std::string(host), ec);
    if (ec)
        return fail(AppError::data_format(fmt::format("the URL's host is not an address: {}", text)));
    // No port, or a colon with nothing after it, leaves the default of 80.
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars() stops at the first character that is no digit, so `80x` gives 80 and is
        // caught by the end pointer. The range test has to come before the cast, which would turn
        // 65537 into 1.
        if (err != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
            return fail(AppError::data_format(fmt::format("bad port in URL: {}", text)));
        url.port = static_cast<std::uint16_t>(value);
    }
    return url;
}

// MX lets devices spread their answers over up to 3 seconds, which the default search limit of 4
// seconds outlasts. The blank line ends the request.
std::string ssdp_search_request() {
    return "M-SEARCH * HTTP/1.1\r\n"
           "Host:239.255.255.250:1900\r\n"
           "ST:urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
           "Man:\"ssdp:discover\"\r\n"
           "MX:3\r\n"
           "\r\n";
}

// Splits each line at its first colon, so the colons inside the URL stay in the value, and
// compares header names in any letter case. The first location line wins, even an empty one, which
// parse_http_url() then refuses. A line without a colon, such as a plain status line, is passed
// over.
std::optional<std::string> ssdp_location(std::string_view answer) {
    if (!answer.starts_with("HTTP/1.1 200"))
        return std::nullopt;
    while (!answer.empty()) {
        const auto end = answer.find('\n');
        const std::string_view line = answer.substr(0, end);
        // Without a newline this was the last line. The empty view ends the loop; `end + 1` would
        // wrap round to 0 and hand out the same line for ever.
        answer = end == std::string_view::npos ? std::string_view{} : answer.substr(end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        if (equals_ignoring_ascii_case(trim_ascii_space(line.substr(0, colon)), "location"))
            return std::string(trim_ascii_space(line.substr(colon + 1)));
    }
    return std::nullopt;
}

Result<UpnpGateway> parse_device_description(std::string_view xml, const HttpUrl& description) {
    auto document = TRY(parse_xml(xml));
    pugi::xml_node root = child_named(document, "root");
    if (!root)
        return fail(AppError::data_format("the device description has no root element"));

    // The IP connection service wins over the PPP one, wherever each sits in the device tree.
    pugi::xml_node chosen;
    pugi::xml_node ppp;
    // An explicit stack instead of recursion, so deeply nested XML from a device takes heap and
    // not call stack. Elements other than services are opened later; a service is judged by its
    // type at once and not searched further.
    std::vector<pugi::xml_node> pending{root};
    while (!pending.empty() && !chosen) {
        pugi::xml_node node = pending.back();
        pending.pop_back();
        for (auto child : node.children()) {
            if (child.type() != pugi::node_element)
                continue;
            if (local_name(child.name()) != "service") {
                pending.push_back(child);
                continue;
            }
            const std::string_view type = child_named(child, "serviceType").text().get();
            if (type == kWanIp || type == kWanIp2) {
                chosen = child;
                break;
            }
            if (type == kWanPpp && !ppp)
                ppp = child;
        }
    }
    if (!chosen)
        chosen = ppp;
    if (!chosen)
        return fail(AppError::data_format("the device offers no WAN connection service"));

    UpnpGateway gateway;
    gateway.service_type = child_named(chosen, "serviceType").text().get();
    const std::string control(trim_ascii_space(child_named(chosen, "controlURL").text().get()));
    if (control.empty())
        return fail(AppError::data_format("the WAN connection service has no control URL"));
    // Relative control URLs start from the description's own URL unless the device names a
    // URLBase. One that does not parse makes the whole description unusable; there is no falling
    // back.
    HttpUrl base = description;
    if (const std::string_view url_base = trim_ascii_space(child_named(root, "URLBase").text().get());
        !url_base.empty())
        base = TRY(parse_http_url(url_base));
    // Three forms are possible. With the base target `/desc/root.xml`, a control URL of `/ctl/ip`
    // is used as it stands and `ctl/ip` becomes `/desc/ctl/ip`; one with a scheme replaces host,
    // port and path together.
    HttpUrl target = base;
    if (control.find("://") != std::string::npos) {
        target = TRY(parse_http_url(control));
    } else if (control.starts_with('/')) {
        target.target = control;
    } else {
        const auto slash = base.target.rfind('/');
        target.target = base.target.substr(0, slash + 1) + control;
    }
    // Checked on the finished target, so another host is caught whether it came from URLBase or
    // from an absolute control URL.
    if (!same_host(target.host, description.host))
        return fail(
            AppError::data_format(fmt::format("the control URL points at {}, not at the device {}",
                                              target.host.to_string(), description.host.to_string())));
    gateway.host = target.host;
    gateway.port = target.port;
    gateway.control_path = target.target;
    return gateway;
}

Result<UpnpGateway> search_upnp_gateway(const SsdpOptions& options) {
    // Covers the wait for answers and the fetching of descriptions alike: of the default 4
    // seconds, a device that takes 1.5 over its description leaves at most 2.5 for the others,
    // whose answers queue in the socket meanwhile.
    const SteadyDeadline deadline = Clock::now() + options.limit;
    asio::io_context io;
    udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    // Port 0 lets the system choose a free one; devices answer to the port the search came from.
    // Each step runs only while `ec` is clear, so the single test below covers all of them.
    if (!ec)
        socket.bind(udp::endpoint(udp::v4(), 0), ec);
    const std::string request = ssdp_search_request();
    if (!ec)
        socket.send_to(asio::buffer(request), options.search_to, 0, ec);
    if (ec)
        return fail(AppError::io_message(ec.message()));

    // Holds the latest reason for turning an answer down and ends up as the error text, so the
    // caller learns why the last candidate failed.
    std::string last_problem = "no device answered the search";
    std::array<char, kSsdpAnswerLimit> buffer{};
    while (true) {
        udp::endpoint from;
        const auto received = receive_within(io, socket, asio::buffer(buffer), left_until(deadline), &from);
        // Either the time is used up or the receive failed; both end the search.
        if (!received)
            break;
        // Covers just the bytes of the latest datagram, as the buffer is reused. ssdp_location()
        // returns its own string, so the next receive cannot change a location already taken.
        const std::string_view answer(buffer.data(), *received);
        const auto location = ssdp_location(answer);
        if (!location)
            continue;
        auto url = parse_http_url(*location);
        if (!url) {
            last_problem = app_error_message(url.error());
            continue;
        }
        if (!same_host(url->host, from.address())) {
            last_problem = fmt::format("an answer from {} named another host ({})",
                                       from.address().to_string(), url->host.to_string());
            logger()->info("SSDP answer refused: {}", last_problem);
            continue;
        }
        if (options.on_local_subnet && !options.on_local_subnet(url->host)) {
            last_problem = fmt::format("{} is not on a local subnet", url->host.to_string());
            logger()->info("SSDP answer refused: {}", last_problem);
            continue;
        }
        auto reply = http_exchange(*url, http::verb::get, {}, {}, options.http, deadline);
        if (!reply || reply->status != 200) {
            last_problem = reply ? fmt::format("the description answered HTTP {}", reply->status)
                                 : app_error_message(reply.error());
            continue;
        }
        auto gateway = parse_device_description(reply->body, *url);
        if (gateway)
            return gateway;
        last_problem = app_error_message(gateway.error());
        logger()->info("device description of {} refused: {}", url->host.to_string(), last_problem);
    }
    return fail(AppError::unsupported(last_problem));
}

// The body is parsed before the status is looked at, so a reply that is not XML is reported as
// such even when the status is an error. A 200 must hold the response element named after the
// action; any other status is searched for a UPnP error code.
UpnpResult<std::map<std::string, std::string>> parse_soap_reply(unsigned status, std::string_view body,
                                                                std::string_view action) {
    auto document = parse_xml(body);
    if (!document)
        return std::unexpected(general(app_error_message(document.error())));
    pugi::xml_node envelope = child_named(*document, "Envelope");
    pugi::xml_node soap_body = child_named(envelope, "Body");
    if (status == 200) {
        pugi::xml_node response = child_named(soap_body, std::string(action) + "Response");
        if (!response)
            return std::unexpected(general(fmt::format("the router's reply has no {}Response", action)));
        std::map<std::string, std::string> values;
        // An element without text gives an empty string. Of two with the same name the first is
        // kept, as emplace() does not overwrite.
        for (auto child : response.children())
            if (child.type() == pugi::node_element)
                values.emplace(std::string(local_name(child.name())), child.text().get());
        return values;
    }
    // A link missing on the way down gives a null node, so one test covers both a fault without
    // details and a reply with no fault at all.
    pugi::xml_node error = child_named(
        child_named(child_named(child_named(soap_body, "Fault"), "detail"), "UPnPError"), "errorCode");
    if (!error)
        return std::unexpected(general(fmt::format("the router answered HTTP {}", status)));
    // Text that is not a number reads as 0 and ends up in the default case below.
    const int code = error.text().as_int();
    const std::string description(
        trim_ascii_space(child_named(error.parent(), "errorDescription").text().get()));
    std::string text = description.empty() ? fmt::format("UPnP error {}", code)
                                           : fmt::format("UPnP error {} ({})", code, description);
    // Three codes get a kind of their own, so a caller can react to them without reading the text;
    // the rest differ in their text alone.
    switch (code) {
        case 606:
            return std::unexpected(UpnpFailure{UpnpFailure::Kind::NotAuthorized, std::move(text)});
        case 718:
            return std::unexpected(UpnpFailure{UpnpFailure::Kind::Conflict, std::move(text)});
        case 725:
            return std::unexpected(UpnpFailure{UpnpFailure::Kind::OnlyPermanentLeases, std::move(text)});
        default:
            return std::unexpected(general(std::move(text)));
    }
}

// The service type from the description goes into both the envelope's namespace and the SOAPAction
// header, so the two agree and a version 2 service is addressed as version 2. Argument values are
// escaped; names are written as given and must be valid element names.
UpnpResult<std::map<std::string, std::string>> upnp_action(
    const UpnpGateway& gateway, std::string_view action,
    const std::vector<std::pair<std::string, std::string>>& arguments, const HttpLimits& limits,
    SteadyDeadline deadline) {
    std::string body = fmt::format(
        "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:{} xmlns:u=\"{}\">",
        action, gateway.service_type);
    for (const auto& [name, value] : arguments)
        body += fmt::format("<{0}>{1}</{0}>", name, xml_escape(value));
    body += fmt::format("</u:{}></s:Body></s:Envelope>\r\n", action);
    const HttpUrl url{gateway.host, gateway.port, gateway.control_path};
    auto reply = http_exchange(url, http::verb::post, std::move(body),
                               {{"Content-Type", "text/xml; charset=\"utf-8\""},
                                {"SOAPAction", fmt::format("\"{}#{}\"", gateway.service_type, action)}},
                               limits, deadline);
    // A time-out or broken connection is General, just like an unlisted error code, so the kind
    // alone does not tell whether the router carried the action out.
    if (!reply)
        return std::unexpected(general(app_error_message(reply.error())));
    return parse_soap_reply(reply->status, reply->body, action);
}

// Hands on the text as the router sent it, without parsing it as an address; an empty element is a
// success with an empty string.
UpnpResult<std::string> upnp_external_address(const UpnpGateway& gateway, const HttpLimits& limits,
                                              SteadyDeadline deadline) {
    auto values = upnp_action(gateway, "GetExternalIPAddress", {}, limits, deadline);
    if (!values)
        return std::unexpected(std::move(values).error());
    auto it = values->find("NewExternalIPAddress");
    if (it == values->end())
        return std::unexpected(general("the router's reply has no NewExternalIPAddress"));
    return it->second;
}

// The external and internal port are the same number. The vector sends the arguments in the order
// written here, which UPnP prescribes, so they must not be sorted. A refused lease comes back as
// its own kind of failure; no second try with another lease is made here.
UpnpResult<> upnp_add_mapping(const UpnpGateway& gateway, MappingProtocol protocol, std::uint16_t port,
                              const std::string& local_ip, std::uint32_t lease,
                              const std::string& description, const HttpLimits& limits,
                              SteadyDeadline deadline) {
    auto values = upnp_action(gateway, "AddPortMapping",
                              {{"NewRemoteHost", ""},
                               {"NewExternalPort", std::to_string(port)},
                               {"NewProtocol", std::string(mapping_protocol_name(protocol))},
                               {"NewInternalPort", std::to_string(port)},
                               {"NewInternalClient", local_ip},
                               {"NewEnabled", "1"},
                               {"NewPortMappingDescription", description},
                               {"NewLeaseDuration", std::to_string(lease)}},
                              limits, deadline);
    if (!values)
        return std::unexpected(std::move(values).error());
    return {};
}

// The mapping is named by external port and protocol, so both must be those it was added with. A
// refusal is passed on whatever its reason: a mapping that is already gone is not turned into a
// success here.
UpnpResult<> upnp_delete_mapping(const UpnpGateway& gateway, MappingProtocol protocol, std::uint16_t port,
                                 const HttpLimits& limits, SteadyDeadline deadline) {
    auto values = upnp_action(gateway, "DeletePortMapping",
                              {{"NewRemoteHost", ""},
                               {"NewExternalPort", std::to_string(port)},
                               {"NewProtocol", std::string(mapping_protocol_name(protocol))}},
                              limits, deadline);
    if (!values)
        return std::unexpected(std::move(values).error());
    return {};
}

}  // namespace veltra::network
