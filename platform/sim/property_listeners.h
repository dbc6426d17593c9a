#pragma once

#include <functional>

#include "platform/audio_hardware.h"
#include "platform/sim/world_store.h"

namespace orvo::platform::sim {

// Property listeners that fire across processes. Per world file, a watcher thread (started with the
// first listener) waits for inotify events on the file's directory; after each new version of the
// world it reads every registered address and queues the registration's callback on its queue when
// the value differs from the one last seen. Changes made by this process take the same path.
// Statuses: the "listen" fault, '!obj', 'who?', or kAudioHardwareUnspecifiedError for a broken world.
OSStatus addPropertyListener(WorldStore& store, AudioObjectID object, const AudioObjectPropertyAddress& address,
                             SerialQueue& queue, std::function<void()> callback, ListenerBlock* outBlock);

// 'nope' when no such registration exists.
OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address, SerialQueue& queue,
                                const ListenerBlock& block);

// The process asked for notifications on a thread of their own (useOwnNotificationThread). Until
// then, as on macOS, the changes the watcher sees are delivered to no listener of this process.
void deliverNotifications();

// Drops every registration that delivers on queue; called when the queue is destroyed, so that no
// callback is ever submitted to a queue that no longer exists.
void forgetListenersOn(const SerialQueue& queue);

}  // namespace orvo::platform::sim
