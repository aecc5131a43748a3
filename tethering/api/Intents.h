/*
 * Supplies the fixed texts that link whoever posts a tag-link notification with whoever observes
 * it. There is no state and nothing to construct: the members are compile-time constants, so they
 * can be used during static initialisation and need no definition in a .cpp file. They fall into
 * two groups, notification names first and user-info keys after them. The texts themselves are the
 * contract, so changing one cuts off an observer that spells the old text.
 */
#pragma once

namespace tethering {

// The tag link's notification names and user-info keys that the facade, device detection and the
// collector uploader post under; the application observes them by these texts.
class Intents {
public:
    // The two error names sit directly under "com.halvorn.tethering.", without the "action."
    // segment of the names below, so a filter on the longer prefix would miss them.
    static constexpr const char* TETHERING_ERROR = "com.halvorn.tethering.ERROR";
    static constexpr const char* TETHERING_WRONG_AES_KEY = "com.halvorn.tethering.WRONG_AES_KEY";
    static constexpr const char* ACTION_BLE_NOT_AVAILABLE = "com.halvorn.tethering.action.ACTION_BLE_NOT_AVAILABLE";
    static constexpr const char* ACTION_BLE_DISABLED = "com.halvorn.tethering.action.ACTION_BLE_DISABLED";
    static constexpr const char* ACTION_BLE_STARTSCAN = "com.halvorn.tethering.action.ACTION_BLE_STARTSCAN";
    static constexpr const char* ACTION_BLE_ENDSCAN = "com.halvorn.tethering.action.ACTION_BLE_ENDSCAN";
    static constexpr const char* ACTION_BLE_CONNECTING = "com.halvorn.tethering.action.ACTION_BLE_CONNECTING";
    static constexpr const char* ACTION_DEVICE_DISCOVERED = "com.halvorn.tethering.action.ACTION_DEVICE_DISCOVERED";
    static constexpr const char* ACTION_DEVICE_DISAPPEARED = "com.halvorn.tethering.action.ACTION_DEVICE_DISAPPEARED";
    static constexpr const char* ACTION_BLE_ISSUE_DETECTED = "com.halvorn.tethering.action.ACTION_BLE_ISSUE_DETECTED";
    static constexpr const char* ACTION_DEVICE_CONNECTED = "com.halvorn.tethering.action.ACTION_DEVICE_CONNECTED";
    static constexpr const char* ACTION_DEVICE_READY = "com.halvorn.tethering.action.ACTION_DEVICE_READY";
    static constexpr const char* ACTION_DEVICE_DISCONNECTED = "com.halvorn.tethering.action.ACTION_DEVICE_DISCONNECTED";
    static constexpr const char* ACTION_DEVICE_CONNECT_FAILED =
        "com.halvorn.tethering.action.ACTION_DEVICE_CONNECT_FAILED";
    // This text is a prefix of the TX_FAILED one below, so an observer must compare whole names: a
    // starts-with test would take a failed transmission for a plain one.
    static constexpr const char* ACTION_DEVICE_DATA_TX = "com.halvorn.tethering.action.ACTION_DEVICE_DATA_TX";
    static constexpr const char* ACTION_DEVICE_DATA_TX_FAILED =
        "com.halvorn.tethering.action.ACTION_DEVICE_DATA_TX_FAILED";
    static constexpr const char* ACTION_DEVICE_DATA_RX = "com.halvorn.tethering.action.ACTION_DEVICE_DATA_RX";
    static constexpr const char* ACTION_TETHER_STATE_CHANGED =
        "com.halvorn.tethering.action.ACTION_TETHER_STATE_CHANGED";
    static constexpr const char* ACTION_FOTA_STARTED = "com.halvorn.tethering.action.ACTION_FOTA_STARTED";
    static constexpr const char* ACTION_FOTA_PROGRESS = "com.halvorn.tethering.action.ACTION_FOTA_PROGRESS";
    static constexpr const char* ACTION_FOTA_COMPLETED = "com.halvorn.tethering.action.ACTION_FOTA_COMPLETED";
    static constexpr const char* ACTION_FOTA_CANCELLED = "com.halvorn.tethering.action.ACTION_FOTA_CANCELLED";

    // Keys that no poster uses; posts spell "uuid", "data", "id" and "reason" themselves.
    static constexpr const char* EXTRA_STATE = "state";
    static constexpr const char* EXTRA_USER_ID = "userId";
    // Same text as the "data" that posts spell themselves, but not tied to it: editing this
    // constant leaves the posted key as it is.
    static constexpr const char* EXTRA_DATA = "data";
    static constexpr const char* PACKET_ID = "packet_id";
    static constexpr const char* PACKET_CLASS = "packet_class";
};

}  // namespace tethering
