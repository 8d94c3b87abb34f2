// SPDX-License-Identifier: GPL-3.0-or-later
// The table of the broker client module (moravine-mqtt.so, libmosquitto):
// what net/mosquitto/mqtt_link.h forwards to. The version and the table's size
// tell a module of another build.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/broker_login.h"
#include "net/messages.h"
#include "net/station_link.h"

struct Received {
    std::string topic;
    std::string payload;
    bool retained = false;  // kept by the broker from before (sent on subscribing), not news
};

struct MqttSubscriber;

struct MqttModule {
    uint32_t size;        // sizeof(MqttModule) of the module's build
    const char* version;  // MORAVINE_VERSION of the module's build
    StationLink* (*start_station_link)(const BrokerAddress& broker, const BrokerLogin& login,
                                       const std::string& station, std::string& error);
    MqttSubscriber* (*start_subscriber)(const BrokerAddress& broker, const BrokerLogin& login,
                                        const std::string& client_id, std::function<void(Received)> on_message,
                                        std::function<void(const std::string&)> on_status, std::string& error);
    void (*publish_retained)(MqttSubscriber& s, const std::string& topic, const std::string& payload);
    bool (*wait_published)(MqttSubscriber& s, double seconds);
    void (*destroy_subscriber)(MqttSubscriber* s);
};

#define MORAVINE_MQTT_MODULE_ENTRY "moravine_mqtt_module"
extern "C" const MqttModule* moravine_mqtt_module();
