// The broker connections, through libmosquitto. Only the programs link this;
// the message texts and the outbox logic are in net/ and tested without a broker.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/messages.h"
#include "net/publish_queue.h"

// A station's connection: publishes from its outbox, keeps the station's
// retained info message, reconnects by itself.
struct MqttPublisher;
struct MqttPublisherDeleter {
    void operator()(MqttPublisher* p) const;
};
using MqttPublisherPtr = std::unique_ptr<MqttPublisher, MqttPublisherDeleter>;

// Starts the client thread and the first connection attempt; a broker that is
// not there yet is tried again and again. Returns nullptr and the reason only
// for what can never work (bad settings, no memory).
MqttPublisherPtr start_publisher(const BrokerAddress& broker, const StationInfo& info, std::string& error);
// Queues one bearing; never waits on the network. Returns false when the outbox is full.
bool publish_bearing(MqttPublisher& p, const BearingReport& b);
// Drops not yet told on stderr (and marks them told).
long new_drops(MqttPublisher& p);
// Waits up to seconds for the outbox and the library's in-flight messages to empty.
bool drain_publisher(MqttPublisher& p, double seconds);

// The fix tool's connection: a persistent session (clean_session off, a fixed
// client id) subscribed with QoS 1, so that a broker that keeps its sessions
// across a restart delivers what came while the tool was away.
struct MqttSubscriber;
struct MqttSubscriberDeleter {
    void operator()(MqttSubscriber* s) const;
};
using MqttSubscriberPtr = std::unique_ptr<MqttSubscriber, MqttSubscriberDeleter>;

struct Received {
    std::string topic;
    std::string payload;
};
// on_message and on_status are called on the client's thread.
MqttSubscriberPtr start_subscriber(const BrokerAddress& broker, const std::string& client_id,
                                   std::function<void(Received)> on_message,
                                   std::function<void(const std::string&)> on_status, std::string& error);
