import { useEffect, useState, type RefObject } from "react";
import { Icon, type IconName } from "../components/icons";
import { useGlass } from "../effects/glass";
import { prefersReducedMotion } from "../effects/motion";

export function PageBar({ title, icon, scroller }: { title: string; icon: IconName; scroller: RefObject<HTMLElement | null> }) {
    const ref = useGlass<HTMLButtonElement>("regular");
    const [shown, setShown] = useState(false);
    useEffect(() => {
        const element = scroller.current;
        if (!element) return;
        const check = () => setShown(element.scrollTop > 72);
        check();
        element.addEventListener("scroll", check, { passive: true });
        return () => element.removeEventListener("scroll", check);
    }, [scroller, title]);
    return (
        <button
            ref={ref}
            type="button"
            className={shown ? "page-bar shown" : "page-bar"}
            title="Back to top"
            tabIndex={shown ? 0 : -1}
            aria-hidden={!shown}
            onClick={() => scroller.current?.scrollTo({ top: 0, behavior: prefersReducedMotion() ? "auto" : "smooth" })}
        >
            <Icon name={icon} size={16} />
            <span>{title}</span>
            <Icon name="up" size={14} />
        </button>
    );
}
