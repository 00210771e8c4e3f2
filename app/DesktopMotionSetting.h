#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QProcess>
#include <QString>

namespace ondine {

// Whether the desktop asks applications for fewer animations, kept current
// while Ondine runs: KDE's animation speed set to instant (AnimationDurationFactor
// 0 in kdeglobals, watched as a file) or GNOME's enable-animations turned off
// (watched through `gsettings monitor`, the one reader of dconf).
//
// On the GUI thread. The monitor process is Ondine's own and ends with it.
class DesktopMotionSetting final : public QObject {
    Q_OBJECT
public:
    // `configFolder` holds kdeglobals ($XDG_CONFIG_HOME by default); `useGnome`
    // off leaves GNOME's setting aside (tests, where no desktop runs).
    explicit DesktopMotionSetting(QString configFolder = {}, bool useGnome = true, QObject* parent = nullptr);
    ~DesktopMotionSetting() override;

    bool reducesMotion() const { return kdeReduces_ || gnomeReduces_; }

signals:
    void changed();

private:
    void readKde();
    void watchKde();
    void startGnome();
    void readGnomeOutput();
    void update(bool& setting, bool value);

    QString kdeGlobals_;
    QFileSystemWatcher watcher_;
    QProcess gnomeMonitor_;
    QByteArray gnomeOutput_;
    bool kdeReduces_ = false;
    bool gnomeReduces_ = false;
};

}  // namespace ondine
