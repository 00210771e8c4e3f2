/*
 * Tracks two independent desktop signals for reduced animations, each in its own flag. KDE's flag
 * is re-read from kdeglobals whenever the watcher reports a change to the file or its folder.
 * GNOME's flag is read once with a blocking `gsettings get` and then followed through the output
 * of a long-running `gsettings monitor` process. Both flags go through update(), which emits
 * changed only when reducesMotion(), their combination, flips.
 */
#include "DesktopMotionSetting.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace ondine {

namespace {

constexpr const char* kGnomeSchema = "org.gnome.desktop.interface";
constexpr const char* kGnomeKey = "enable-animations";

}  // namespace

DesktopMotionSetting::DesktopMotionSetting(QString configFolder, bool useGnome, QObject* parent) : QObject(parent) {
    if (configFolder.isEmpty()) configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    kdeGlobals_ = QDir(configFolder).filePath(QStringLiteral("kdeglobals"));
    // Settings tools replace the file rather than write into it: the folder
    // is watched too, so that a new kdeglobals is noticed.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { watchKde(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { watchKde(); });
    if (QFileInfo(configFolder).isDir()) watcher_.addPath(configFolder);
    watchKde();
    if (useGnome) startGnome();
}

DesktopMotionSetting::~DesktopMotionSetting() {
    // Disconnected before the kill, so output arriving during teardown does not reach
    // readGnomeOutput on an object being destroyed.
    gnomeMonitor_.disconnect(this);
    if (gnomeMonitor_.state() != QProcess::NotRunning) {
        gnomeMonitor_.kill();
        gnomeMonitor_.waitForFinished();
    }
}

void DesktopMotionSetting::watchKde() {
    // A watched file's watch is lost when the file is replaced or removed, so it is re-added
    // whenever kdeglobals exists and is not already watched.
    if (QFileInfo::exists(kdeGlobals_) && !watcher_.files().contains(kdeGlobals_)) watcher_.addPath(kdeGlobals_);
    readKde();
}

void DesktopMotionSetting::readKde() {
    bool reduces = false;
    if (QFileInfo::exists(kdeGlobals_)) {
        QSettings kde(kdeGlobals_, QSettings::IniFormat);
        bool ok = false;
        const double factor = kde.value(QStringLiteral("KDE/AnimationDurationFactor")).toDouble(&ok);
        // Only a factor of exactly 0 counts; a missing or non-numeric value, or any other factor
        // such as 0.5, leaves the flag false.
        reduces = ok && factor == 0;
    }
    update(kdeReduces_, reduces);
}

void DesktopMotionSetting::startGnome() {
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty()) return;
    // The value now, then every change of it, one line each.
    QProcess get;
    get.start(gsettings, {QStringLiteral("get"), QString::fromLatin1(kGnomeSchema), QString::fromLatin1(kGnomeKey)});
    // Waits at most one second; a timeout or a nonzero exit leaves the GNOME flag false and starts
    // no monitor.
    if (get.waitForFinished(1000) && get.exitCode() == 0) {
        update(gnomeReduces_, get.readAllStandardOutput().trimmed() == "false");
    } else {
        get.kill();
        get.waitForFinished();
        return;  // no such schema: not a GNOME desktop
    }
    connect(&gnomeMonitor_, &QProcess::readyReadStandardOutput, this, &DesktopMotionSetting::readGnomeOutput);
    gnomeMonitor_.start(gsettings,
                        {QStringLiteral("monitor"), QString::fromLatin1(kGnomeSchema), QString::fromLatin1(kGnomeKey)});
}

void DesktopMotionSetting::readGnomeOutput() {
    // Output can arrive in partial lines, so it is buffered and only complete lines are parsed; a
    // trailing fragment waits for the next read.
    gnomeOutput_ += gnomeMonitor_.readAllStandardOutput();
    qsizetype end = 0;
    while ((end = gnomeOutput_.indexOf('\n')) >= 0) {
        const QByteArray line = gnomeOutput_.left(end).trimmed();
        gnomeOutput_.remove(0, end + 1);
        // "enable-animations: false"
        const qsizetype colon = line.indexOf(':');
        if (colon >= 0) update(gnomeReduces_, line.mid(colon + 1).trimmed() == "false");
    }
}

void DesktopMotionSetting::update(bool& setting, bool value) {
    if (setting == value) return;
    const bool before = reducesMotion();
    setting = value;
    if (reducesMotion() != before) emit changed();
}

}  // namespace ondine
