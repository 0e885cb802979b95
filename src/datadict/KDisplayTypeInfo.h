#pragma once
// One display type as the history traces and downloads use it: its texts,
// numeric kind and the linear scaling between raw and engineering values.

#include <QString>

class KSystemTbl;

class KDisplayTypeInfo {
public:
    KDisplayTypeInfo() = default;
    virtual ~KDisplayTypeInfo() = default;

    // Fills the descriptor from the current display-type row.
    void load(KSystemTbl &values);
    void formatRaw(quint16 raw, QString &text, bool unscaled) const;
    // A value already in engineering units, negative ones included.
    void formatEng(int value, QString &text) const;
    int rawToEng(quint16 raw) const;
    quint16 engToRaw(int value) const;
    int rawToDouble(quint16 raw, double &value) const;
    int valueToDouble(qint16 raw, double &value) const;
    int getDecimals() const;
    int getDivisor() const;
    int roundUpToStep(double &value) const;
    int truncateToStep(double &value) const;
    void formatDouble(QString &text, double value) const;
    void copyTo(KDisplayTypeInfo &other) const;

    // The numeric kind of an argument type.
    static quint16 kindOfArgType(const QString &argType);

    bool m_scaled = false;
    QString m_format;
    QString m_units;
    QString m_argType;
    qint16 m_offset = 0;
    quint16 m_kind = 0;
    quint16 m_scale = 0;
};
