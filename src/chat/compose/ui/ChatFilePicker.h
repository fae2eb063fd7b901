#pragma once

#include <QList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

// Where the composer gets files from: the file importer, and the photo picker (a file dialog
// limited to image types). Both open without blocking and answer once; a cancelled pick answers
// with nothing.
class ChatFilePicker {
public:
    virtual ~ChatFilePicker() = default;

    virtual void pickFiles(QWidget* parent, std::function<void(QList<QUrl>)> done) = 0;
    virtual void pickPhoto(QWidget* parent, std::function<void(std::optional<QUrl>)> done) = 0;
};

// The desktop's file dialogs.
class DialogChatFilePicker final : public ChatFilePicker {
public:
    void pickFiles(QWidget* parent, std::function<void(QList<QUrl>)> done) override;
    void pickPhoto(QWidget* parent, std::function<void(std::optional<QUrl>)> done) override;
};
