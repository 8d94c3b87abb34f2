// SPDX-License-Identifier: GPL-3.0-or-later
// The broker client module: libmosquitto behind the table of net/mosquitto/mqtt_module.h.
#include "net/mosquitto/mqtt_module.h"

#include "net/publish_queue.h"

#include "net/station_health.h"

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <mosquitto.h>

namespace {

constexpr int kKeepaliveS = 30;
constexpr unsigned kReconnectMinS = 1, kReconnectMaxS = 4;

struct LibInit {
    LibInit() { mosquitto_lib_init(); }
};
void lib_init() { static LibInit once; }

std::string broker_name(const BrokerAddress& b) { return b.host + ":" + std::to_string(b.port); }

// The broker's refusal or the failed TLS handshake as one line. The library
// calls back again after every attempt; last holds what was said, so that a
// lasting refusal is told once.
std::string connack_text(int rc) {
    std::string s = mosquitto_connack_string(rc);
    if (s.rfind("Connection Refused: ", 0) == 0) s = s.substr(20);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// The user, the password and TLS, before the first connection.
bool set_login(mosquitto* mosq, const BrokerLogin& login, std::string& error) {
    if (!login.user.empty() &&
        mosquitto_username_pw_set(mosq, login.user.c_str(), login.password.empty() ? nullptr : login.password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        error = "cannot set the broker user";
        return false;
    }
    if (login.cafile.empty()) return true;
    // The broker's certificate must chain to the CA and name the host we asked for.
    if (int rc = mosquitto_tls_set(mosq, login.cafile.c_str(), nullptr, nullptr, nullptr, nullptr); rc != MOSQ_ERR_SUCCESS) {
        error = "--mqtt-cafile " + login.cafile + ": " + mosquitto_strerror(rc);
        return false;
    }
    if (mosquitto_tls_opts_set(mosq, 1, nullptr, nullptr) != MOSQ_ERR_SUCCESS ||
        mosquitto_tls_insecure_set(mosq, false) != MOSQ_ERR_SUCCESS) {
        error = "cannot turn on the broker certificate check";
        return false;
    }
    return true;
}

// libmosquitto's own thread (mosquitto_loop_start) ends for good after a
// failed TLS handshake or name lookup; this one runs the library's loop again
// after a pause, so that a station outlasts a broker whose certificate or name
// is being mended. It is stopped as the library stops its own: a disconnect,
// then cancel and join.
struct ClientThread {
    mosquitto* mosq = nullptr;
    std::string broker;  // HOST:PORT, for the messages
    pthread_t thread{};
    bool running = false;
    std::function<void(const std::string&)> refused;  // a failed TLS handshake, on the client thread
};

// The library's last OpenSSL complaint on this thread: the reason of a failed handshake.
thread_local std::string tls_complaint;

void on_log(mosquitto*, void*, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || !text) return;
    const std::string t = text;
    if (t.rfind("OpenSSL Error", 0) != 0) return;
    const size_t at = t.rfind("::");
    tls_complaint = at == std::string::npos ? t : t.substr(at + 2);
}

// The refusal of a failed handshake, with OpenSSL's reason when it gave one on this thread.
std::string tls_failure(const ClientThread& c) {
    return "TLS with the broker " + c.broker + " failed: " +
           (tls_complaint.empty() ? std::string("handshake failed") : tls_complaint);
}

void* client_loop(void* arg) {
    auto& c = *static_cast<ClientThread*>(arg);
    for (;;) {
        tls_complaint.clear();
        // Not cancelled inside the library's loop: between acknowledging a
        // message and handing it over it must not stop (the broker would
        // count as delivered what nobody took). A disconnect ends the loop.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        const int rc = mosquitto_loop_forever(c.mosq, -1, 1);
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        if (rc == MOSQ_ERR_TLS) c.refused(tls_failure(c));
        sleep(kReconnectMaxS);  // a cancellation point
    }
    return nullptr;
}

void stop_client(ClientThread& c) {
    if (!c.mosq) return;
    mosquitto_disconnect(c.mosq);
    if (c.running) {
        pthread_cancel(c.thread);
        // The cancel takes effect once the library's loop has seen the disconnect.
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 10;
        if (pthread_timedjoin_np(c.thread, nullptr, &until) != 0) {
            // A loop that never came back: leave the client to the process's end.
            pthread_detach(c.thread);
            c.mosq = nullptr;
            return;
        }
    }
    mosquitto_destroy(c.mosq);
    c.mosq = nullptr;
}

// The first connection attempt, then the client thread, which retries a failed
// attempt and reconnects after a loss by itself.
bool start_client(ClientThread& c, const BrokerAddress& broker, std::string& error,
                  const std::function<void(const std::string&)>& notice) {
    c.broker = broker_name(broker);
    mosquitto_reconnect_delay_set(c.mosq, kReconnectMinS, kReconnectMaxS, true);
    mosquitto_log_callback_set(c.mosq, on_log);
    mosquitto_threaded_set(c.mosq, true);
    tls_complaint.clear();
    const int rc = mosquitto_connect_async(c.mosq, broker.host.c_str(), broker.port, kKeepaliveS);
    if (rc == MOSQ_ERR_INVAL) {
        error = "invalid broker address";
        return false;
    }
    // The handshake can fail already here when the broker answers at once
    // (a busy machine): told as the same refusal as one the client thread sees.
    if (rc == MOSQ_ERR_TLS)
        c.refused(tls_failure(c));
    else if (rc != MOSQ_ERR_SUCCESS)
        notice("broker " + broker.host + ":" + std::to_string(broker.port) + " not reachable (" +
               (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)) +
               "); trying again in the background");
    if (int e = pthread_create(&c.thread, nullptr, client_loop, &c); e != 0) {
        error = std::string("cannot start the broker client: ") + std::strerror(e);
        return false;
    }
    c.running = true;
    return true;
}

}  // namespace

struct MqttPublisher final : StationLink {
    mosquitto* mosq = nullptr;
    ClientThread client;
    PublishQueue queue;
    std::string info_topic;
    std::string bearing_topic;
    std::string grab_topic;
    std::string info_payload;         // "" until announced; under queue.lock
    std::string health_topic;
    std::string health_payload;       // the newest health message, "" until the first; under queue.lock
    std::string grab_payload;         // the newest waterfall image; "" = none yet; under queue.lock
    std::condition_variable drained;  // signalled as acknowledgements come, under queue.lock
    enum class Told { nothing, connected, away, refused } told = Told::nothing;  // the last state said on stderr
    std::string refusal;   // the refusal told last; under queue.lock
    std::string broker;    // HOST:PORT, for the messages
    int64_t run = 0;       // [ms since 1970] the start of this publisher: names its run of numbers
    int64_t next_seq = 0;  // the number of the next message; written by the analysis thread only
    // The broker's count of messages it dropped (queue limits), from its $SYS
    // topic: the first value seen, and whether a rise was told (client thread only).
    long long dropped_base = -1;
    bool drops_told = false;

    ~MqttPublisher() override;
    void announce(const StationInfo& info) override;
    bool publish_column(const std::vector<BearingRecord>& column) override;
    void publish_grab(const std::string& png) override;
    long new_drops() override { return take_new_drops(queue); }
    bool drain(double seconds) override;
    void report_health(const std::string& payload) override;
    OutboxState outbox_state() override;
};

namespace {

constexpr const char* kDroppedTopic = "$SYS/broker/publish/messages/dropped";

// Under queue.lock.
void hand_from(MqttPublisher& p) {
    hand_messages(p.queue, [&](const OutMessage& m, int& mid) {
        return mosquitto_publish(p.mosq, &mid, p.bearing_topic.c_str(), static_cast<int>(m.payload.size()),
                                 m.payload.data(), 1, false) == MOSQ_ERR_SUCCESS;
    });
}

// Under queue.lock. The place is retained on the broker; sent on every
// connection, so that a broker that lost it (no persistence) has it again.
void send_info(MqttPublisher& p) {
    if (!p.queue.connected || p.info_payload.empty()) return;
    mosquitto_publish(p.mosq, nullptr, p.info_topic.c_str(), static_cast<int>(p.info_payload.size()),
                      p.info_payload.data(), 1, true);
}

// Under queue.lock. Retained as the place is; while away only the newest is
// kept, to be sent on the next connection.
void send_health(MqttPublisher& p) {
    if (!p.queue.connected || p.health_payload.empty()) return;
    mosquitto_publish(p.mosq, nullptr, p.health_topic.c_str(), static_cast<int>(p.health_payload.size()),
                      p.health_payload.data(), 1, true);
}

// Under queue.lock. Only the newest image matters: it replaces the retained one.
void send_grab(MqttPublisher& p) {
    if (!p.queue.connected || p.grab_payload.empty()) return;
    mosquitto_publish(p.mosq, nullptr, p.grab_topic.c_str(), static_cast<int>(p.grab_payload.size()),
                      p.grab_payload.data(), 1, true);
}

// Under queue.lock.
void tell_refusal(MqttPublisher& p, const std::string& why) {
    if (p.told != MqttPublisher::Told::refused || p.refusal != why)
        std::fprintf(stderr, "moravine: %s; trying again in the background\n", why.c_str());
    p.told = MqttPublisher::Told::refused;
    p.refusal = why;
}

void on_pub_connect(mosquitto*, void* obj, int rc) {
    auto& p = *static_cast<MqttPublisher*>(obj);
    std::lock_guard<std::mutex> g(p.queue.lock);
    if (rc != 0) {
        tell_refusal(p, "the broker " + p.broker + " refused the connection: " + connack_text(rc));
        return;
    }
    if (p.told != MqttPublisher::Told::connected) std::fprintf(stderr, "moravine: connected to the broker\n");
    p.told = MqttPublisher::Told::connected;
    p.queue.connected = true;
    mosquitto_subscribe(p.mosq, nullptr, kDroppedTopic, 0);
    send_info(p);
    send_health(p);
    send_grab(p);
    hand_from(p);
}

// The broker's dropped-messages counter: a rise while this station is
// connected means bearings (this station's or others') are lost at the
// broker, most likely for a fix tool that is away; told once.
void on_pub_message(mosquitto*, void* obj, const mosquitto_message* m) {
    auto& p = *static_cast<MqttPublisher*>(obj);
    if (!m->topic || std::strcmp(m->topic, kDroppedTopic) != 0 || m->payloadlen <= 0 || m->payloadlen > 32) return;
    const std::string text(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) return;
    if (p.dropped_base < 0 || n < p.dropped_base) p.dropped_base = n;  // first value, or a restarted broker
    if (n > p.dropped_base && !p.drops_told) {
        std::fprintf(stderr,
                     "moravine: the broker %s is dropping messages (%lld since this station connected): its queue for "
                     "an absent subscriber is full (max_queued_messages, see docs/network.md); the bearing log keeps "
                     "every bearing\n",
                     p.broker.c_str(), n - p.dropped_base);
        p.drops_told = true;
    }
}

void on_pub_disconnect(mosquitto*, void* obj, int rc) {
    auto& p = *static_cast<MqttPublisher*>(obj);
    std::lock_guard<std::mutex> g(p.queue.lock);
    if (rc != 0 && p.told == MqttPublisher::Told::connected)
        std::fprintf(stderr, "moravine: lost the broker; bearings are queued until it is back\n");
    else if (rc != 0 && p.told == MqttPublisher::Told::nothing)
        std::fprintf(stderr, "moravine: broker not reachable; trying again in the background\n");
    if (rc != 0 && p.told != MqttPublisher::Told::refused) p.told = MqttPublisher::Told::away;
    p.queue.connected = false;
    p.drained.notify_all();
}

void on_pub_publish(mosquitto*, void* obj, int mid) {
    auto& p = *static_cast<MqttPublisher*>(obj);
    std::lock_guard<std::mutex> g(p.queue.lock);
    message_acknowledged(p.queue, mid);
    hand_from(p);
    p.drained.notify_all();
}

}  // namespace

MqttPublisher::~MqttPublisher() { stop_client(client); }

void MqttPublisher::announce(const StationInfo& info) {
    std::lock_guard<std::mutex> g(queue.lock);
    info_payload = info_json(info);
    send_info(*this);
}

void MqttPublisher::report_health(const std::string& payload) {
    std::lock_guard<std::mutex> g(queue.lock);
    health_payload = payload;
    send_health(*this);
}

OutboxState MqttPublisher::outbox_state() {
    std::lock_guard<std::mutex> g(queue.lock);
    return {static_cast<long>(queue.waiting.size() + queue.handed.size()), queue.dropped};
}

void MqttPublisher::publish_grab(const std::string& png) {
    std::lock_guard<std::mutex> g(queue.lock);
    grab_payload = png;
    send_grab(*this);
}

bool MqttPublisher::publish_column(const std::vector<BearingRecord>& column) {
    if (column.empty()) return true;
    if (!queue_message(queue, {column_json(column, run, next_seq++), column.size()})) return false;
    std::lock_guard<std::mutex> g(queue.lock);
    hand_from(*this);
    return true;
}

bool MqttPublisher::drain(double seconds) {
    std::unique_lock<std::mutex> g(queue.lock);
    return drained.wait_for(g, std::chrono::duration<double>(seconds),
                            [&] { return queue.waiting.empty() && queue.handed.empty(); });
}

std::unique_ptr<StationLink> start_station_link(const BrokerAddress& broker, const BrokerLogin& login,
                                                const std::string& station, std::string& error) {
    lib_init();
    auto p = std::make_unique<MqttPublisher>();
    p->run = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    p->info_topic = info_topic(station);
    p->bearing_topic = bearing_topic(station);
    p->health_topic = health_topic(station);
    p->grab_topic = grab_topic(station);
    p->broker = broker_name(broker);
    const std::string id = "moravine-" + station;
    p->mosq = p->client.mosq = mosquitto_new(id.c_str(), true, p.get());
    if (!p->mosq) {
        error = "cannot create the broker client";
        return nullptr;
    }
    if (!set_login(p->mosq, login, error)) return nullptr;
    mosquitto_connect_callback_set(p->mosq, on_pub_connect);
    mosquitto_disconnect_callback_set(p->mosq, on_pub_disconnect);
    mosquitto_publish_callback_set(p->mosq, on_pub_publish);
    mosquitto_message_callback_set(p->mosq, on_pub_message);
    // The library itself would queue without bound; the outbox gives it this many at most.
    mosquitto_max_inflight_messages_set(p->mosq, static_cast<unsigned>(p->queue.max_handed));
    MqttPublisher* raw = p.get();
    p->client.refused = [raw](const std::string& why) {
        std::lock_guard<std::mutex> g(raw->queue.lock);
        raw->queue.connected = false;
        tell_refusal(*raw, why);
    };
    if (!start_client(p->client, broker, error, [raw](const std::string& s) {
            std::lock_guard<std::mutex> g(raw->queue.lock);
            std::fprintf(stderr, "moravine: %s\n", s.c_str());
            raw->told = MqttPublisher::Told::away;
        }))
        return nullptr;
    return p;
}

struct MqttSubscriber {
    mosquitto* mosq = nullptr;
    ClientThread client;
    std::string broker;    // HOST:PORT, for the messages
    std::string refusal;   // the refusal told last; "" once connected (client thread only)
    std::function<void(Received)> on_message;
    std::function<void(const std::string&)> on_status;
    std::mutex lock;                 // guards outstanding
    std::condition_variable acked;   // signalled as the broker acknowledges what we published
    int outstanding = 0;             // own messages not yet acknowledged
};

namespace {

void tell_refusal(MqttSubscriber& s, const std::string& why) {
    if (why != s.refusal)
        s.on_status(why + "; trying again in the background");
    s.refusal = why;
}

void on_sub_connect(mosquitto* mosq, void* obj, int rc) {
    auto& s = *static_cast<MqttSubscriber*>(obj);
    if (rc != 0) {
        tell_refusal(s, "the broker " + s.broker + " refused the connection: " + connack_text(rc));
        return;
    }
    s.refusal.clear();
    mosquitto_subscribe(mosq, nullptr, "moravine/+/bearing", 1);
    mosquitto_subscribe(mosq, nullptr, "moravine/+/info", 1);
    mosquitto_subscribe(mosq, nullptr, "moravine/+/health", 1);
    // What the other instances of a --share of the range learn of the stations.
    mosquitto_subscribe(mosq, nullptr, "moravine-fix/share/+/+", 1);
    // The stations' newest waterfall images, for the live map; at most once, only the newest matters.
    mosquitto_subscribe(mosq, nullptr, "moravine/+/grab", 0);
    s.on_status("connected to the broker");
}

void on_sub_disconnect(mosquitto*, void* obj, int rc) {
    auto& s = *static_cast<MqttSubscriber*>(obj);
    if (rc != 0 && s.refusal.empty()) s.on_status("lost the broker; reconnecting");
}

void on_sub_publish(mosquitto*, void* obj, int) {
    auto& s = *static_cast<MqttSubscriber*>(obj);
    std::lock_guard<std::mutex> g(s.lock);
    --s.outstanding;
    s.acked.notify_all();
}

void on_sub_message(mosquitto*, void* obj, const mosquitto_message* m) {
    auto& s = *static_cast<MqttSubscriber*>(obj);
    s.on_message({m->topic ? m->topic : "",
                  std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)), m->retain});
}

}  // namespace

void destroy_subscriber(MqttSubscriber* s) {
    if (!s) return;
    stop_client(s->client);
    delete s;
}

struct SubscriberEnd {
    void operator()(MqttSubscriber* s) const { destroy_subscriber(s); }
};

void publish_retained(MqttSubscriber& s, const std::string& topic, const std::string& payload) {
    std::lock_guard<std::mutex> g(s.lock);
    if (mosquitto_publish(s.mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true) ==
        MOSQ_ERR_SUCCESS)
        ++s.outstanding;
}

bool wait_published(MqttSubscriber& s, double seconds) {
    std::unique_lock<std::mutex> g(s.lock);
    return s.acked.wait_for(g, std::chrono::duration<double>(seconds), [&] { return s.outstanding <= 0; });
}

MqttSubscriber* start_subscriber(const BrokerAddress& broker, const BrokerLogin& login, const std::string& client_id,
                                 std::function<void(Received)> on_message,
                                 std::function<void(const std::string&)> on_status, std::string& error) {
    lib_init();
    std::unique_ptr<MqttSubscriber, SubscriberEnd> s(new MqttSubscriber);
    s->on_message = std::move(on_message);
    s->on_status = std::move(on_status);
    s->broker = broker_name(broker);
    s->mosq = s->client.mosq = mosquitto_new(client_id.c_str(), false, s.get());
    if (!s->mosq) {
        error = "cannot create the broker client";
        return nullptr;
    }
    if (!set_login(s->mosq, login, error)) return nullptr;
    mosquitto_connect_callback_set(s->mosq, on_sub_connect);
    mosquitto_disconnect_callback_set(s->mosq, on_sub_disconnect);
    mosquitto_message_callback_set(s->mosq, on_sub_message);
    mosquitto_publish_callback_set(s->mosq, on_sub_publish);
    MqttSubscriber* raw = s.get();
    s->client.refused = [raw](const std::string& why) { tell_refusal(*raw, why); };
    if (!start_client(s->client, broker, error, s->on_status)) return nullptr;
    return s.release();
}

StationLink* start_link(const BrokerAddress& broker, const BrokerLogin& login, const std::string& station,
                        std::string& error) {
    return start_station_link(broker, login, station, error).release();
}

extern "C" __attribute__((visibility("default"))) const MqttModule* moravine_mqtt_module() {
    static const MqttModule table{sizeof(MqttModule), MORAVINE_VERSION, start_link,        start_subscriber,
                                  publish_retained,   wait_published,   destroy_subscriber};
    return &table;
}
