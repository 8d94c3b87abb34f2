// SPDX-License-Identifier: GPL-3.0-or-later
// The broker connections, through libmosquitto in a module of their own
// (moravine-mqtt.so, loaded at the first connection: a station without --mqtt
// never maps libmosquitto and OpenSSL). Only the programs link this; the
// message texts and the outbox logic are in net/ and tested without a broker.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/broker_login.h"
#include "net/mosquitto/mqtt_module.h"
#include "net/station_link.h"

// A station's connection: publishes from its outbox, keeps the station's
// retained info message, reconnects by itself. Starts the client thread and
// the first connection attempt; a broker that is not there yet is tried again
// and again. Returns nullptr and the reason only for what can never work (also
// a module that cannot be loaded).
std::unique_ptr<StationLink> start_station_link(const BrokerAddress& broker, const BrokerLogin& login,
                                                const std::string& station, std::string& error);

// The fix tool's connection: a persistent session (clean_session off, a fixed
// client id) subscribed with QoS 1, so that a broker that keeps its sessions
// across a restart delivers what came while the tool was away.
struct MqttSubscriber;
struct MqttSubscriberDeleter {
    void operator()(MqttSubscriber* s) const;
};
using MqttSubscriberPtr = std::unique_ptr<MqttSubscriber, MqttSubscriberDeleter>;

// Publishes a retained QoS 1 message through the fix tool's connection (queued by the library while away).
void publish_retained(MqttSubscriber& s, const std::string& topic, const std::string& payload);
// Waits up to seconds until the broker has acknowledged what was published; false if it has not.
bool wait_published(MqttSubscriber& s, double seconds);
// on_message and on_status are called on the client's thread.
MqttSubscriberPtr start_subscriber(const BrokerAddress& broker, const BrokerLogin& login, const std::string& client_id,
                                   std::function<void(Received)> on_message,
                                   std::function<void(const std::string&)> on_status, std::string& error);
