#pragma once

#include <QString>

// A message the package code wants the operator to see; the form shows it. Core code never
// shows one itself.
struct PackageMessage {
    enum class Box {
        // The application's own box: its title, OK, the exclamation icon.
        Application,
        // The form's own box titled "Error" with the error icon.
        Error,
    };

    QString text;
    Box box = Box::Application;

    bool isEmpty() const { return text.isEmpty(); }
    static PackageMessage app(const QString& text) { return {text, Box::Application}; }
    static PackageMessage error(const QString& text) { return {text, Box::Error}; }
};
