#pragma once

#include "core/OperatorMessages.h"

#include <QString>
#include <QStringList>

#include <cstring>

// A message the package code wants the operator to see; the form shows it. Core code never
// shows one itself.
struct PackageMessage {
    enum class Box {
        // The application's own box: its title, OK, the exclamation icon.
        Application,
        // The form's own box titled "Error" with the error icon.
        Error,
    };

    // Where a refusal came from: the package (unpacking, the checks, the pinned package) or the
    // engine (its libraries, an export, one of its calls). A line controller acts differently on
    // each, so the headless runner's exit status tells them apart.
    enum class Origin { Package, Engine, Station };

    QString text;
    Box box = Box::Application;
    MessageId id = MessageId::None;
    Origin origin = Origin::Package;

    bool isEmpty() const { return text.isEmpty(); }
    OperatorMessage operatorMessage() const { return {id, text}; }

    // A message of the catalogue, in the box its entry names.
    static PackageMessage of(const OperatorMessage& message)
    {
        const bool error = std::strcmp(OperatorMessages::entry(message.id).title, "Error") == 0;
        return {message.text, error ? Box::Error : Box::Application, message.id};
    }
    static PackageMessage of(MessageId id, const QStringList& arguments = {})
    {
        return of(OperatorMessages::message(id, arguments));
    }
    // The same message, as a refusal of the engine.
    static PackageMessage engine(PackageMessage message)
    {
        message.origin = Origin::Engine;
        return message;
    }
    // The same message, as a refusal of the station itself (its lock, its folder).
    static PackageMessage station(PackageMessage message)
    {
        message.origin = Origin::Station;
        return message;
    }
};
