#include "net/mosquitto/mqtt_link.h"

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <mosquitto.h>

namespace {

constexpr int kKeepaliveS = 30;
constexpr unsigned kReconnectMinS = 1, kReconnectMaxS = 4;

struct LibInit {
    LibInit() { mosquitto_lib_init(); }
};
void lib_init() { static LibInit once; }

// The first connection attempt, then the client thread, which retries a
// failed attempt and reconnects after a loss by itself.
bool start_client(mosquitto* mosq, const BrokerAddress& broker, std::string& error,
                  const std::function<void(const std::string&)>& notice) {
    mosquitto_reconnect_delay_set(mosq, kReconnectMinS, kReconnectMaxS, true);
    const int rc = mosquitto_connect_async(mosq, broker.host.c_str(), broker.port, kKeepaliveS);
    if (rc == MOSQ_ERR_INVAL) {
        error = "invalid broker address";
        return false;
    }
    if (rc != MOSQ_ERR_SUCCESS)
        notice("broker " + broker.host + ":" + std::to_string(broker.port) + " not reachable (" +
               (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)) +
               "); trying again in the background");
    if (int lrc = mosquitto_loop_start(mosq); lrc != MOSQ_ERR_SUCCESS) {
        error = std::string("cannot start the broker client: ") + mosquitto_strerror(lrc);
        return false;
    }
    return true;
}

}  // namespace

struct MqttPublisher {
    mosquitto* mosq = nullptr;
    PublishQueue queue;
    std::string info_topic, info_payload;
    std::condition_variable drained;  // signalled as acknowledgements come, under queue.lock
    bool told_connected = false;
};

namespace {

void hand_from(MqttPublisher& p) {
    hand_messages(p.queue, [&](const OutMessage& m, int& mid) {
        return mosquitto_publish(p.mosq, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                 m.payload.data(), 1, false) == MOSQ_ERR_SUCCESS;
    });
}

void on_pub_connect(mosquitto* mosq, void* obj, int rc) {
    auto& p = *static_cast<MqttPublisher*>(obj);
    if (rc != 0) {
        std::fprintf(stderr, "moravine: the broker refused the connection: %s\n", mosquitto_connack_string(rc));
        return;
    }
    // The place is retained on the broker; sent on every connection, so a
    // broker that lost it (no persistence) has it again.
    mosquitto_publish(mosq, nullptr, p.info_topic.c_str(), static_cast<int>(p.info_payload.size()),
                      p.info_payload.data(), 1, true);
    std::lock_guard<std::mutex> g(p.queue.lock);
    if (!p.told_connected) std::fprintf(stderr, "moravine: connected to the broker\n");
    p.told_connected = true;
    p.queue.connected = true;
    hand_from(p);
}

void on_pub_disconnect(mosquitto*, void* obj, int rc) {
    auto& p = *static_cast<MqttPublisher*>(obj);
    std::lock_guard<std::mutex> g(p.queue.lock);
    if (p.queue.connected && rc != 0)
        std::fprintf(stderr, "moravine: lost the broker; bearings are queued until it is back\n");
    p.queue.connected = false;
    p.told_connected = false;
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

void MqttPublisherDeleter::operator()(MqttPublisher* p) const {
    if (!p) return;
    if (p->mosq) {
        mosquitto_disconnect(p->mosq);
        mosquitto_loop_stop(p->mosq, true);
        mosquitto_destroy(p->mosq);
    }
    delete p;
}

MqttPublisherPtr start_publisher(const BrokerAddress& broker, const StationInfo& info, std::string& error) {
    lib_init();
    MqttPublisherPtr p(new MqttPublisher);
    p->info_topic = info_topic(info.station);
    p->info_payload = info_json(info);
    const std::string id = "moravine-" + info.station;
    p->mosq = mosquitto_new(id.c_str(), true, p.get());
    if (!p->mosq) {
        error = "cannot create the broker client";
        return nullptr;
    }
    mosquitto_connect_callback_set(p->mosq, on_pub_connect);
    mosquitto_disconnect_callback_set(p->mosq, on_pub_disconnect);
    mosquitto_publish_callback_set(p->mosq, on_pub_publish);
    // The library itself may keep more unacknowledged; the outbox bounds what it is given.
    mosquitto_max_inflight_messages_set(p->mosq, static_cast<unsigned>(p->queue.max_handed));
    if (!start_client(p->mosq, broker, error, [&](const std::string& s) {
            std::fprintf(stderr, "moravine: %s\n", s.c_str());
        }))
        return nullptr;
    return p;
}

bool publish_bearing(MqttPublisher& p, const BearingReport& b) {
    if (!queue_message(p.queue, {bearing_topic(b.station), bearing_json(b)})) return false;
    std::lock_guard<std::mutex> g(p.queue.lock);
    hand_from(p);
    return true;
}

long new_drops(MqttPublisher& p) { return take_new_drops(p.queue); }

bool drain_publisher(MqttPublisher& p, double seconds) {
    std::unique_lock<std::mutex> g(p.queue.lock);
    return p.drained.wait_for(g, std::chrono::duration<double>(seconds), [&] {
        return p.queue.waiting.empty() && p.queue.handed.empty();
    });
}

struct MqttSubscriber {
    mosquitto* mosq = nullptr;
    std::function<void(Received)> on_message;
    std::function<void(const std::string&)> on_status;
};

namespace {

void on_sub_connect(mosquitto* mosq, void* obj, int rc) {
    auto& s = *static_cast<MqttSubscriber*>(obj);
    if (rc != 0) {
        s.on_status(std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
        return;
    }
    mosquitto_subscribe(mosq, nullptr, "moravine/+/bearing", 1);
    mosquitto_subscribe(mosq, nullptr, "moravine/+/info", 1);
    s.on_status("connected to the broker");
}

void on_sub_disconnect(mosquitto*, void* obj, int rc) {
    auto& s = *static_cast<MqttSubscriber*>(obj);
    if (rc != 0) s.on_status("lost the broker; reconnecting");
}

void on_sub_message(mosquitto*, void* obj, const mosquitto_message* m) {
    auto& s = *static_cast<MqttSubscriber*>(obj);
    s.on_message({m->topic ? m->topic : "", std::string(static_cast<const char*>(m->payload),
                                                        static_cast<size_t>(m->payloadlen))});
}

}  // namespace

void MqttSubscriberDeleter::operator()(MqttSubscriber* s) const {
    if (!s) return;
    if (s->mosq) {
        mosquitto_disconnect(s->mosq);
        mosquitto_loop_stop(s->mosq, true);
        mosquitto_destroy(s->mosq);
    }
    delete s;
}

MqttSubscriberPtr start_subscriber(const BrokerAddress& broker, const std::string& client_id,
                                   std::function<void(Received)> on_message,
                                   std::function<void(const std::string&)> on_status, std::string& error) {
    lib_init();
    MqttSubscriberPtr s(new MqttSubscriber);
    s->on_message = std::move(on_message);
    s->on_status = std::move(on_status);
    s->mosq = mosquitto_new(client_id.c_str(), false, s.get());
    if (!s->mosq) {
        error = "cannot create the broker client";
        return nullptr;
    }
    mosquitto_connect_callback_set(s->mosq, on_sub_connect);
    mosquitto_disconnect_callback_set(s->mosq, on_sub_disconnect);
    mosquitto_message_callback_set(s->mosq, on_sub_message);
    if (!start_client(s->mosq, broker, error, s->on_status)) return nullptr;
    return s;
}
