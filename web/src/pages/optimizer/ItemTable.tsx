import type { ReactNode } from "react";
import { Badge } from "../../components";
import { type ItemStatus, type OptimizationItem } from "./optimization";

// The items of one batch, each with its status badge and a last cell.
export function ItemTable(props: {
    items: OptimizationItem[];
    compact?: boolean;
    status: (item: OptimizationItem) => ItemStatus;
    last: (item: OptimizationItem) => ReactNode;
}) {
    return (
        <table className={props.compact ? "table compact" : "table"}>
            <tbody>
                {props.items.map((item) => {
                    const status = props.status(item);
                    return (
                        <tr key={item.tweakId}>
                            <td>{item.name}</td>
                            <td>
                                <Badge tone={status.tone}>{status.text}</Badge>
                            </td>
                            <td className="right">{props.last(item)}</td>
                        </tr>
                    );
                })}
            </tbody>
        </table>
    );
}
