#pragma once
// What a list model told its views, signal by signal, for tests that check a model reports
// exactly the rows that changed.

#include <QAbstractItemModel>
#include <QObject>
#include <QStringList>

#include <utility>

namespace kavrin::test {

// What a list model told its views, signal by signal: "+2" rows inserted at 2, "-1" removed at 1,
// "m2>0" moved from 2 to 0, "~1" row 1 changed, "reset".
struct ModelLog {
    QStringList steps;
    QObject context; // the connections go with the log
    explicit ModelLog(QAbstractItemModel* model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &context, [this](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row)
                steps.append(QStringLiteral("+%1").arg(row));
        });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &context, [this](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row)
                steps.append(QStringLiteral("-%1").arg(row));
        });
        QObject::connect(model, &QAbstractItemModel::rowsMoved, &context,
                         [this](const QModelIndex&, int first, int, const QModelIndex&, int to) {
                             steps.append(QStringLiteral("m%1>%2").arg(first).arg(to));
                         });
        QObject::connect(model, &QAbstractItemModel::dataChanged, &context,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                             for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                                 steps.append(QStringLiteral("~%1").arg(row));
                         });
        QObject::connect(model, &QAbstractItemModel::modelReset, &context, [this] { steps.append(QStringLiteral("reset")); });
    }
    QStringList take() { return std::exchange(steps, {}); }
};

} // namespace kavrin::test
