#pragma once
// The BI-EIM scale of the examination protocol: points of each breast from the descriptor texts, a term
// from the largest left/right divergence, the category with its diagnosis and recommendation, and the
// conclusion of a violated mammography scheme. Plain functions of field texts and menu captions.
#include <QString>
#include <QStringList>
#include <optional>

// The menu captions the scale compares descriptor texts with (exactly, whole text).
struct TBiEimCaptions {
    QString No;                                       // OIE "no"
    QString Changed, Thickened, Deformed;             // gland structure and contour
    QString Round, Oval, Lobular, Irregular;          // shape of the focus
    QString Distinct, Hyperimpedance, Indistinct;     // contour around the focus
    QString Disturbance, Displacement, Thikening, Extrusion, Retraction; // surrounding tissue
    QString Isoimpedance, Hypoimpedance, Animpedance; // internal structure
    // The captions of the current text table.
    static TBiEimCaptions FromTexts();
};

// The descriptor texts of one breast.
struct TBiEimSide {
    QString OIE, SMZH, KMZH, F, KWO, OTIPK, VES;
};

// The focus rows of a breast are enabled exactly when its OIE text is neither empty nor the "no" caption.
bool FocusFieldsEnabled(const QString &oie, const QString &noCaption);
// Points of one breast, 0 to 9: the gland rows without a focal or diffuse change, else the focus rows.
int BiEimPoints(const TBiEimSide &side, const TBiEimCaptions &captions);
// Gland structure "changed" or contour "thickened" / "deformed", whatever the OIE choice.
bool SchemeViolated(const TBiEimSide &side, const TBiEimCaptions &captions);
// A divergence text: the number before its last character, with '.' or ',' as separator; an empty or
// unreadable text reads 0, and so does one that is no finite number ("nan%", "inf%").
double DivergenceValue(const QString &text);
// 0 up to 20, 1 up to 30, 2 up to 40, 3 above (the bounds belong to the lower term).
int DivergenceTerm(double largest);
// Category 1 to 5 of a total.
int BiEimCategory(int total);
// The diagnosis and recommendation texts of a category (the category table's own texts).
QString BiEimDiagnosis(int category);
QString BiEimRecommendation(int category);

// What the scale reads of the page, and the manual choices that stand until the next descriptor choice.
struct TBiEimInput {
    TBiEimSide Left, Right;
    QString RG1, RG2, RG0; // divergences
    QString VE_L, VE_R;    // age-related bands
    std::optional<int> ManualPoints;
    std::optional<QString> ManualDiagnosis, ManualRecommendation;
};
// What the scale writes.
struct TBiEimOutput {
    QString ZAKL_L, ZAKL_R; // edZAKL_L, edZAKL_R
    QString BAL, KATEG, DIAGNOZ, RECOM;
    int Total = 0;
    int Category = 1;
};
TBiEimOutput ScoreBiEim(const TBiEimInput &in, const TBiEimCaptions &captions);

// ---- the page's menus

// The captions of the menu of a Tag (1 to 25, 28 to 30), in item order; empty for any other Tag.
QStringList ProtocolMenuCaptions(int tag);
// The field a menu item of that Tag writes ("" for none).
QString ProtocolMenuTarget(int tag);
// The seven focus fields of a breast (side 0 left, 1 right).
QStringList FocusFieldNames(int side);
// The conclusion an OIE choice puts into stVE_ZAKL_L / stVE_ZAKL_R: text 25031 for "no", 25032 for
// "focal", 4053 for "diffuse", else empty.
QString FocalConclusion(const QString &oieCaption);
