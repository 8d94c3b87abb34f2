// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/mosquitto/mqtt_link.h"

#include "platform/module.h"

namespace {

// The module's table, loaded at the first connection; nullptr with the reason.
const MqttModule* mqtt_module(std::string& why) {
    // No pointer is kept here: the calls below ask module_table again each time.
    return module_table<MqttModule>("moravine-mqtt.so", MORAVINE_MQTT_MODULE_ENTRY, MORAVINE_VERSION, why);
}

// Set once a connection exists: the table was loaded for it.
const MqttModule& loaded() {
    std::string why;
    // Dereferenced unchecked: callers must hold a subscriber, which only a loaded table can have
    // made. The reason text is dropped.
    return *mqtt_module(why);
}

}  // namespace

std::unique_ptr<StationLink> start_station_link(const BrokerAddress& broker, const BrokerLogin& login,
                                                const std::string& station, std::string& error) {
    const MqttModule* m = mqtt_module(error);
    if (!m) return nullptr;
    // The module releases ownership with the raw pointer, and this unique_ptr takes it over. A
    // null result stays null, with the reason in error.
    return std::unique_ptr<StationLink>(m->start_station_link(broker, login, station, error));
}

void MqttSubscriberDeleter::operator()(MqttSubscriber* s) const {
    // MqttSubscriber is incomplete on this side, so the module has to destroy it; it stops the
    // client thread before deleting.
    if (s) loaded().destroy_subscriber(s);
}

void publish_retained(MqttSubscriber& s, const std::string& topic, const std::string& payload) {
    loaded().publish_retained(s, topic, payload);
}

// Returns true at once when nothing is outstanding.
bool wait_published(MqttSubscriber& s, double seconds) { return loaded().wait_published(s, seconds); }

MqttSubscriberPtr start_subscriber(const BrokerAddress& broker, const BrokerLogin& login, const std::string& client_id,
                                   std::function<void(Received)> on_message,
                                   std::function<void(const std::string&)> on_status, std::string& error) {
    const MqttModule* m = mqtt_module(error);
    if (!m) return nullptr;
    // The callbacks move into the subscriber and run on its thread, so whatever they capture must
    // outlive it.
    return MqttSubscriberPtr(
        m->start_subscriber(broker, login, client_id, std::move(on_message), std::move(on_status), error));
}
