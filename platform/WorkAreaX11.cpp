// Reads the struts of docks and panels from the X server.
#include "platform/WorkAreaX11.h"

#include "platform/X11Connection.h"

#include <cstdint>
#include <vector>

namespace platform {
namespace {

using x11::CReply;

// Clients sit below the window manager's frames, so a dock is found a few levels down.
constexpr int kTreeDepth = 3;

// Finds the screen edges that docks reserve by walking the window tree down from the root.
// ReadX11DocksWithoutWorkArea is the entry: it stops if the root already carries a work area, else
// it hands the root to CStrutReader. That class goes down level by level, gathers the children of
// the current windows, reads their properties in one batch and has StrutOf decode them into one
// shared list. A window that vanishes meanwhile gives an empty reply and is skipped, so the walk
// goes on without it.
bool HasProperty(xcb_connection_t* pConnection, xcb_window_t window, xcb_atom_t property) {
    // A length of 0 with any type fetches no data, just the property's type, which is None when
    // the property does not exist. A failed request also counts as absent.
    const CReply<xcb_get_property_reply_t> pReply(xcb_get_property_reply(
        pConnection, xcb_get_property(pConnection, 0, window, property, XCB_ATOM_ANY, 0, 0),
        nullptr));
    return pReply && pReply->type != XCB_ATOM_NONE;
}

std::optional<CStrut> StrutOf(const xcb_get_property_reply_t* pReply, bool bPartial) {
    if (pReply == nullptr || pReply->format != 32 || pReply->type != XCB_ATOM_CARDINAL)
        return std::nullopt;
    const int nCount = xcb_get_property_value_length(pReply) / 4;
    // Checked before any value is read: the partial form has 12 values, the plain one 4, and a
    // shorter property would be read past its end.
    if (nCount < (bPartial ? 12 : 4))
        return std::nullopt;
    const auto* pValues = static_cast<const std::uint32_t*>(xcb_get_property_value(pReply));
    const auto at = [pValues](int i) { return static_cast<int>(pValues[i]); };
    // Both forms start with the widths in the order left, right, top, bottom. A 30 pixel panel
    // along the top of a 1920 wide screen gives 0, 0, 30, 0.
    CStrut strut{at(0), at(1), at(2), at(3)};
    // Then come start and end pairs in the same edge order, measured along the edge. For that
    // panel at(8) is 0 and at(9) is 1919.
    if (bPartial) {
        strut.nLeftStartY = at(4);
        strut.nLeftEndY = at(5);
        strut.nRightStartY = at(6);
        strut.nRightEndY = at(7);
        strut.nTopStartX = at(8);
        strut.nTopEndX = at(9);
        strut.nBottomStartX = at(10);
        strut.nBottomEndX = at(11);
    } else {
        // A plain strut spans its whole edge.
        strut.nLeftEndY = strut.nRightEndY = strut.nTopEndX = strut.nBottomEndX = INT32_MAX;
    }
    return strut;
}

// Interns both atoms once, so the walk does not pay a round trip per window for them. It borrows
// the connection and must not outlive it.
class CStrutReader {
public:
    explicit CStrutReader(xcb_connection_t* pConnection)
        : m_pConnection(pConnection),
          m_partial(x11::InternAtom(pConnection, "_NET_WM_STRUT_PARTIAL")),
          m_plain(x11::InternAtom(pConnection, "_NET_WM_STRUT")) {}

    // The struts of the windows and of those below them; the requests of one level go out
    // together, so a level costs one round trip.
    void ReadBelow(std::vector<xcb_window_t> windows, std::vector<CStrut>& struts) const {
        // The windows passed in are not examined themselves, only three levels below them. From
        // the root these are its children, often frames, then the clients inside, then the
        // clients' own children.
        for (int nDepth = 0; nDepth < kTreeDepth && !windows.empty(); ++nDepth) {
            std::vector<xcb_query_tree_cookie_t> trees;
            trees.reserve(windows.size());
            for (const xcb_window_t window : windows)
                trees.push_back(xcb_query_tree(m_pConnection, window));
            std::vector<xcb_window_t> children;
            for (const xcb_query_tree_cookie_t cookie : trees) {
                const CReply<xcb_query_tree_reply_t> pTree(
                    xcb_query_tree_reply(m_pConnection, cookie, nullptr));
                if (!pTree)
                    continue;
                const xcb_window_t* pChildren = xcb_query_tree_children(pTree.get());
                // The child list lies inside the reply, which is freed at the end of this pass, so
                // it is copied out.
                children.insert(children.end(), pChildren,
                                pChildren + xcb_query_tree_children_length(pTree.get()));
            }
            // Must come before the move on the next line, which empties the list.
            ReadOwn(children, struts);
            windows = std::move(children);
        }
    }

private:
    void ReadOwn(const std::vector<xcb_window_t>& windows, std::vector<CStrut>& struts) const {
        struct CAsked {
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_property_cookie_t partial;
            xcb_get_property_cookie_t plain;
        };
        std::vector<CAsked> asked;
        asked.reserve(windows.size());
        // Sends all requests before waiting for a reply; waiting inside this loop would cost a
        // round trip per window.
        for (const xcb_window_t window : windows) {
            asked.push_back(
                {xcb_get_window_attributes(m_pConnection, window),
                 xcb_get_property(m_pConnection, 0, window, m_partial, XCB_ATOM_CARDINAL, 0, 12),
                 xcb_get_property(m_pConnection, 0, window, m_plain, XCB_ATOM_CARDINAL, 0, 4)});
        }
        // Collects all three replies before deciding anything. Skipping a window earlier would
        // leave its unread replies queued in the connection.
        for (const CAsked& one : asked) {
            const CReply<xcb_get_window_attributes_reply_t> pAttributes(
                xcb_get_window_attributes_reply(m_pConnection, one.attributes, nullptr));
            const CReply<xcb_get_property_reply_t> pPartial(
                xcb_get_property_reply(m_pConnection, one.partial, nullptr));
            const CReply<xcb_get_property_reply_t> pPlain(
                xcb_get_property_reply(m_pConnection, one.plain, nullptr));
            // A dock that is not shown (a bar in hide mode) leaves its edge free.
            if (!pAttributes || pAttributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            // The partial strut wins when a dock sets both, so a window adds at most one entry.
            std::optional<CStrut> strut = StrutOf(pPartial.get(), true);
            if (!strut)
                strut = StrutOf(pPlain.get(), false);
            if (strut)
                struts.push_back(*strut);
        }
    }

    xcb_connection_t* m_pConnection;
    xcb_atom_t m_partial;
    xcb_atom_t m_plain;
};

} // namespace

std::optional<CX11Docks> ReadX11DocksWithoutWorkArea() {
    xcb_connection_t* pConnection = x11::Connection();
    if (pConnection == nullptr)
        return std::nullopt;
    const xcb_screen_t* pScreen = xcb_setup_roots_iterator(xcb_get_setup(pConnection)).data;
    // A work area on the root means that Qt already knows the free room, and the tree walk is
    // spared.
    if (pScreen == nullptr ||
        HasProperty(pConnection, pScreen->root, x11::InternAtom(pConnection, "_NET_WORKAREA")))
        return std::nullopt;
    CX11Docks docks;
    docks.rootSize = QSize(pScreen->width_in_pixels, pScreen->height_in_pixels);
    // The list may stay empty: that result says no dock was found, unlike nullopt, which says the
    // question does not arise here.
    CStrutReader(pConnection).ReadBelow({pScreen->root}, docks.struts);
    return docks;
}

} // namespace platform
