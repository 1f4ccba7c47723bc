// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QTest>
#include <QWidget>

namespace lorvix::testing {

// As a user sets a control's widget in the source dialog: a slider to its
// end ("max", else the start), a line typed and entered, a menu's item
// chosen, a box checked ("on") or not, a button pushed.
inline void operate(QWidget& widget, const QString& input)
{
    if (auto* slider = qobject_cast<QSlider*>(&widget))
        slider->setValue(input == "max" ? slider->maximum() : slider->minimum());
    else if (auto* edit = qobject_cast<QLineEdit*>(&widget)) {
        edit->selectAll();
        QTest::keyClicks(edit, input);
        QTest::keyClick(edit, Qt::Key_Return);
    } else if (auto* menu = qobject_cast<QComboBox*>(&widget))
        menu->setCurrentIndex(menu->findText(input));
    else if (auto* box = qobject_cast<QCheckBox*>(&widget))
        box->setChecked(input == "on");
    else if (auto* button = qobject_cast<QPushButton*>(&widget))
        button->click();
}

} // namespace lorvix::testing
