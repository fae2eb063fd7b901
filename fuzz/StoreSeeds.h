#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Seeds of the chat store's decoders: service answers, the "trust" item and device items.
using SeedWriter = std::function<void(const QString& target, const QString& name, const QByteArray& bytes)>;
void writeStoreSeeds(const SeedWriter& write);
