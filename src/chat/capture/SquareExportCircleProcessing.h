#pragma once

#include "chat/capture/ChatCircleProcessing.h"

#include <memory>

class ChatSquareVideoExport;

// The circle's squaring and probing over the chat media's square export: one object serves as both.
class SquareExportCircleProcessing final : public ChatVideoSquaring, public ChatMediaProbing {
public:
    explicit SquareExportCircleProcessing(std::shared_ptr<const ChatSquareVideoExport> exporter);
    ~SquareExportCircleProcessing() override;

    [[nodiscard]] QCoro::Task<QString> squareVideoForStreaming(QString path, DraftPath draftPath,
                                                               std::stop_token stop) override;
    [[nodiscard]] QCoro::Task<ChatCircleProbe> probe(QString path, std::stop_token stop) override;

private:
    std::shared_ptr<const ChatSquareVideoExport> m_export;
};
