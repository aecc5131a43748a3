#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/entities/EncryptedEntity.h"
#include "tools/extensions/Base64.h"
#include "tools/realm/RealmEncryptedEntity.h"
#include "tools/tests/TestRsaKeys.h"

namespace tethering::testing {

// The plain texts of the records in the encrypted queue with ids up to `lastId`, in storing order,
// decrypted with the tests' first key pair; a record that does not decrypt fails the test.
inline std::vector<std::string> queuedDocumentTexts(int32_t lastId) {
    using Bytes = std::vector<uint8_t>;
    std::vector<std::string> texts;
    for (int32_t id = 0; id <= lastId; ++id) {
        const auto entity = tools::RealmEncryptedEntity::createEncryptedEntityFromDb(id);
        if (!entity) continue;
        const auto wrapped = tools::Base64::decode(entity->thisSecret());
        const auto secret = wrapped ? tools::TestRsaKeys::first().decrypt(*wrapped) : std::nullopt;
        const auto event = tools::Base64::decode(entity->thisData());
        if (!secret || secret->size() < 16 || !event || event->size() < 16) {
            ADD_FAILURE() << "record " << id << " does not decrypt";
            continue;
        }
        const auto plain = tools::aes128CbcDecrypt(Bytes(secret->begin(), secret->begin() + 16),
                                                   Bytes(event->begin(), event->begin() + 16),
                                                   Bytes(event->begin() + 16, event->end()));
        const Bytes text = plain.value_or(Bytes{});
        texts.emplace_back(text.begin(), text.end());
    }
    return texts;
}

}  // namespace tethering::testing
