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

    // Where a refusal came from: the package (unpacking, the checks, the pinned package) or the
    // engine (its libraries, an export, one of its calls). A line controller acts differently on
    // each, so the headless runner's exit status tells them apart.
    enum class Origin { Package, Engine };

    QString text;
    Box box = Box::Application;
    Origin origin = Origin::Package;

    bool isEmpty() const { return text.isEmpty(); }
    static PackageMessage app(const QString& text) { return {text, Box::Application}; }
    static PackageMessage error(const QString& text) { return {text, Box::Error}; }
    // The application's box, for a refusal of the engine.
    static PackageMessage engine(const QString& text) { return {text, Box::Application, Origin::Engine}; }
};
